#include "app/windows/web_view.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <objbase.h>

#include <array>
#include <stdexcept>

namespace tavolir {

namespace {

// A flood of presses is cut short rather than played for seconds.
constexpr std::size_t MaxQueuedSoftKeys = 8;

struct TKeyNameEntry {
    std::string_view Name;
    std::uint32_t SoftMask;   // 0 for a media key
    std::uint32_t VirtualKey; // 0 for a soft key
};
// The page's key names (case-insensitive), as the headless program takes them.
constexpr std::array<TKeyNameEntry, 8> KeyNames{{
    {"a", 1, 0},
    {"b", 2, 0},
    {"c", 4, 0},
    {"d", 8, 0},
    {"next", 0, VK_MEDIA_NEXT_TRACK},
    {"previous", 0, VK_MEDIA_PREV_TRACK},
    {"playpause", 0, VK_MEDIA_PLAY_PAUSE},
    {"stop", 0, VK_MEDIA_STOP},
}};

const TKeyNameEntry* FindKey(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& entry : KeyNames)
        if (entry.Name == lower) return &entry;
    return nullptr;
}

// The one failure a user meets often, named in plain words: another program
// (or another Tavolir) serves that port already.
bool PortTaken(const std::string& address, std::uint16_t port) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(address, ec);
    if (ec) return false;
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io);
    asio::ip::tcp::endpoint endpoint(ip, port);
    probe.open(endpoint.protocol(), ec);
    if (ec) return false;
    using TExclusiveUse = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    probe.set_option(TExclusiveUse(true), ec);
    probe.bind(endpoint, ec);
    return ec == asio::error::address_in_use || ec == asio::error::access_denied;
}

} // namespace

TWebView::TWebView(IUiThread& ui, std::function<void(std::uint32_t)> pressSoftButtons,
                   TKeyLatch& mediaKeys)
    : FUi(ui), FPressSoftButtons(std::move(pressSoftButtons)), FMediaKeys(mediaKeys) {}

TWebView::~TWebView() {
    Stop();
}

bool TWebView::Start(const std::string& address, std::uint16_t port) {
    Stop();
    FError.clear();
    FUrl.clear();
    FPortTaken = PortTaken(address, port);
    if (FPortTaken) {
        FError = "port " + std::to_string(port) + " is in use by another program";
        return false;
    }
    auto server =
        std::make_unique<TWebServer>(FIo, [this](std::string_view name) { return OnKey(name); });
    try {
        server->Open(address, port);
    } catch (const std::exception& error) {
        FError = error.what();
        return false;
    }
    FServer = std::move(server);
    FUrl = FServer->Url();
    FFramePending = false;
    FTelemetryPending = false;
    FPendingTables.reset();
    FPendingSample.reset();
    FIo.restart();
    FWork.emplace(FIo.get_executor());
    FThread = std::thread([this] {
        // /frame.png encodes through COM on this thread.
        HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        FIo.run();
        if (SUCCEEDED(com)) CoUninitialize();
    });
    StartTelemetry();
    return true;
}

void TWebView::Stop() {
    if (!FThread.joinable()) return;
    // The engine is let go first: no sample reaches a stopping server, and a
    // watch request still on its way finds nothing to wake.
    if (FTelemetry) FTelemetry->Watch(false);
    FTelemetry.reset();
    boost::asio::post(FIo, [this] {
        FServer->Close();
        FKeyTimer.cancel();
        FSoftKeys.clear();
        FWork.reset();
        // Viewers get a moment to hear the close; then the thread ends
        // whatever is still open.
        auto last =
            std::make_shared<boost::asio::steady_timer>(FIo, std::chrono::milliseconds(200));
        last->async_wait([this, last](boost::system::error_code) { FIo.stop(); });
    });
    FThread.join();
    // What stopped half-way is dropped with the thread's handlers.
    FServer.reset();
    FUrl.clear();
}

void TWebView::ShowFrame(const TLcdFrame& frame) {
    if (!FThread.joinable()) return;
    {
        std::lock_guard lock(FFrameLock);
        FPendingFrame = frame;
        if (FFramePending) return; // the post on its way takes this one
        FFramePending = true;
    }
    boost::asio::post(FIo, [this] {
        TLcdFrame latest;
        {
            std::lock_guard lock(FFrameLock);
            latest = FPendingFrame;
            FFramePending = false;
        }
        if (FServer) FServer->PublishFrame(latest);
    });
}

void TWebView::Watch(TTavolir& engine) {
    FEngine = &engine;
    if (Running()) StartTelemetry();
}

void TWebView::StartTelemetry() {
    if (!FEngine || !FServer) return;
    if (FTelemetry) FTelemetry->Watch(false);
    FTelemetry = std::make_shared<TTelemetrySource>(
        *FEngine,
        TTelemetrySink{[this](std::string json) { PostTelemetry(std::move(json), true); },
                       [this](std::string json) { PostTelemetry(std::move(json), false); }});
    // The server's thread hears the viewers come and go; the source is only
    // touched on this one.
    std::weak_ptr<TTelemetrySource> source = FTelemetry;
    boost::asio::post(FIo, [this, source] {
        if (!FServer) return;
        auto watch = [&ui = FUi, source](bool watched) {
            ui.Post([source, watched] {
                if (auto alive = source.lock()) alive->Watch(watched);
            });
        };
        FServer->SetTelemetryWatch(watch);
        // A map opened before the engine was known.
        if (FServer->TelemetryViewerCount() > 0) watch(true);
    });
}

void TWebView::PostTelemetry(std::string json, bool tables) {
    {
        std::lock_guard lock(FTelemetryLock);
        (tables ? FPendingTables : FPendingSample) = std::move(json);
        if (FTelemetryPending) return; // the post on its way takes these
        FTelemetryPending = true;
    }
    boost::asio::post(FIo, [this] {
        std::optional<std::string> tables, sample;
        {
            std::lock_guard lock(FTelemetryLock);
            tables.swap(FPendingTables);
            sample.swap(FPendingSample);
            FTelemetryPending = false;
        }
        if (!FServer) return;
        // The tables first: the sample names its target by their indexes.
        if (tables) FServer->PublishTables(std::move(*tables));
        if (sample) FServer->PublishSample(std::move(*sample));
    });
}

bool TWebView::OnKey(std::string_view name) {
    const TKeyNameEntry* key = FindKey(name);
    if (!key) return false;
    if (key->VirtualKey) {
        FMediaKeys.Press(key->VirtualKey);
        return true;
    }
    if (FSoftKeys.size() < MaxQueuedSoftKeys) FSoftKeys.push_back(key->SoftMask);
    if (!FPressing) PressNextSoftKey();
    return true;
}

void TWebView::PressNextSoftKey() {
    if (FSoftKeys.empty()) {
        FPressing = false;
        return;
    }
    FPressing = true;
    const std::uint32_t mask = FSoftKeys.front();
    FSoftKeys.pop_front();
    // The posted work holds its own copy: it may run after the view is gone.
    auto press = [this](std::uint32_t buttons) {
        FUi.Post([pressSoftButtons = FPressSoftButtons, buttons] { pressSoftButtons(buttons); });
    };
    // Down, held, up, left up as long: then the next key.
    press(mask);
    FKeyTimer.expires_after(SoftKeyHold);
    FKeyTimer.async_wait([this, press](boost::system::error_code ec) {
        if (ec) return;
        press(0);
        FKeyTimer.expires_after(SoftKeyHold);
        FKeyTimer.async_wait([this](boost::system::error_code ec) {
            if (!ec) PressNextSoftKey();
        });
    });
}

} // namespace tavolir
