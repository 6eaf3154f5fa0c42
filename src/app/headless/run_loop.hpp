// The headless program's event loop.
#pragma once

#include <boost/asio/io_context.hpp>

#include <functional>
#include <string>

namespace tavolir {

// Runs the io_context until it is stopped or out of work. An exception that
// escapes a handler is reported (its message) and the loop runs on, as the
// desktop's message loop reports an error and carries on.
void RunReportingErrors(boost::asio::io_context& io,
                        const std::function<void(const std::string&)>& report);

} // namespace tavolir
