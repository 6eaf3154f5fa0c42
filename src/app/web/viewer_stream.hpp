// The WebSocket both kinds of viewer (LCD frames, map telemetry) speak over,
// set up the same way.
#pragma once

#include "app/web/web_server.hpp"

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace tavolir {

using TViewerStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Socket options for a viewer that gets only the latest of small messages.
void PrepareViewerSocket(TViewerStream& ws);

// Before the handshake: the stream's own timeouts instead of the TCP layer's
// (which would cut a quiet but healthy viewer), the server's name, and message
// sizes left to the viewer, so that an oversized message gets the same policy
// close as any other bad one.
void PrepareViewerHandshake(TViewerStream& ws, const TWebLimits& limits);

} // namespace tavolir
