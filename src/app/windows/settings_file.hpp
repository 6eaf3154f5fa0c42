// The settings file: %APPDATA%\Tavolir\settings.ini. Read whole or not at all;
// written to a temporary file first and then moved over the old one, so a
// crash or a full disk leaves the old file or the new one, never half of one.
#pragma once

#include "app/windows/applet_settings.hpp"

#include <string>

namespace tavolir {

class TSettingsFile {
  public:
    // The folder is %APPDATA%\Tavolir unless given (tests).
    explicit TSettingsFile(std::string folder = {});

    // Missing, unreadable or damaged: the defaults.
    TAppletSettings Load() const;
    // False when it could not be written (the reason in LastError): the
    // applet runs on, the settings just are not remembered.
    bool Save(const TAppletSettings& settings);

    const std::string& Path() const { return FPath; }
    const std::string& LastError() const { return FLastError; }

  private:
    std::string FFolder;
    std::string FPath;
    std::string FLastError;
};

} // namespace tavolir
