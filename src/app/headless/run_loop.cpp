#include "app/headless/run_loop.hpp"

#include <exception>

namespace tavolir {

void RunReportingErrors(boost::asio::io_context& io,
                        const std::function<void(const std::string&)>& report) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& e) {
            report(e.what());
        } catch (...) {
            report("unknown error");
        }
        // run() may be called again straight away: the handler that threw is
        // done, the rest of the work is still queued.
    }
}

} // namespace tavolir
