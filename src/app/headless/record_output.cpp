#include "app/headless/record_output.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tavolir {

TRecordOutput::TRecordOutput(const std::string& path) : FFile(std::fopen(path.c_str(), "ab")) {
    if (!FFile) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
}

TRecordOutput::~TRecordOutput() {
    std::fclose(FFile);
}

void TRecordOutput::Frame(const TLcdFrame& frame) {
    std::fwrite(frame.data(), 1, frame.size(), FFile);
    std::fflush(FFile);
}

} // namespace tavolir
