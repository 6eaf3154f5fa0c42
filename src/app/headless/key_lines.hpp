// --keys-from PATH: key names, one per line (see ParseKeyName), played one
// after the other. A regular file is read as it is replayed and ends at its
// end; a FIFO waits for further writers until the program ends.
#pragma once

#include "app/headless/key_source.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <optional>
#include <string>

namespace tavolir {

class TKeyLines : public IKeySource {
  public:
    // Opens PATH; throws std::runtime_error naming it.
    TKeyLines(const std::string& path, THeadlessContext& context);
    ~TKeyLines() override;
    TKeyLines(const TKeyLines&) = delete;
    TKeyLines& operator=(const TKeyLines&) = delete;

    void Start() override;

  private:
    // Plays the next whole line, or reads on when there is none.
    void PlayNext();
    void ReadMore();
    void Received(std::size_t count);
    void Failed(int error);

    std::string FPath;
    THeadlessContext& FContext;
    int FFd = -1;
    // Our own write end of a FIFO: writers may come and go without the read
    // end ever seeing the end of the data.
    int FWriter = -1;
    // Terminals, FIFOs and devices; a regular file is read directly, as
    // its reads never wait.
    std::optional<boost::asio::posix::stream_descriptor> FStream;
    bool FEnded = false;
    std::string FPending;
    char FBuffer[512];
};

} // namespace tavolir
