#include "app/windows/web_view.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <objbase.h>

namespace tavolir {

TWebView::TWebView(IUiThread& ui, TKeyPacer& keys) : FUi(ui), FKeys(keys) {}

TWebView::~TWebView() {
    Stop();
}

bool TWebView::Start(const std::string& address, std::uint16_t port) {
    Stop();
    FError.clear();
    FUrl.clear();
    FPortTaken = false;
    // Keys are played on the user-interface thread, beside the engine.
    auto view = std::make_unique<TBrowserView>(FIo, [&ui = FUi, keys = &FKeys](TKeyName key) {
        ui.Post([keys, key] { keys->Offer(key); });
    });
    try {
        view->Open(address, port);
    } catch (const EWebOpenFailed& error) {
        FPortTaken = error.PortTaken();
        FError = FPortTaken ? "port " + std::to_string(port) + " is in use by another program"
                            : error.what();
        return false;
    }
    FView = std::move(view);
    FUrl = FView->Url();
    FNetworkUrls = FView->NetworkUrls();
    FFrame.Take();
    FTables.Take();
    FSample.Take();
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
        FView->Close();
        FWork.reset();
        // Viewers get a moment to hear the close; then the thread ends
        // whatever is still open.
        auto last =
            std::make_shared<boost::asio::steady_timer>(FIo, std::chrono::milliseconds(200));
        last->async_wait([this, last](boost::system::error_code) { FIo.stop(); });
    });
    FThread.join();
    // What stopped half-way is dropped with the thread's handlers.
    FView.reset();
    FUrl.clear();
    FNetworkUrls.clear();
}

void TWebView::Frame(const TLcdFrame& frame) {
    if (!FThread.joinable()) return;
    if (!FFrame.Put(frame)) return; // the post on its way takes this one
    boost::asio::post(FIo, [this] {
        if (auto latest = FFrame.Take(); latest && FView) FView->Frame(*latest);
    });
}

void TWebView::LinkStatus(const TLinkWords& words) {
    if (!FThread.joinable()) return;
    // At most once a second: posted as it is.
    boost::asio::post(FIo, [this, words] {
        if (FView) FView->LinkStatus(words);
    });
}

void TWebView::Watch(ISampleSource& engine) {
    FEngine = &engine;
    if (Running()) StartTelemetry();
}

void TWebView::StartTelemetry() {
    if (!FEngine || !FView) return;
    if (FTelemetry) FTelemetry->Watch(false);
    FTelemetry = std::make_shared<TTelemetrySource>(
        *FEngine,
        TTelemetrySink{[this](std::string json) { PostTelemetry(std::move(json), true); },
                       [this](std::string json) { PostTelemetry(std::move(json), false); }});
    // The view's thread hears the viewers come and go; the source is only
    // touched on this one.
    std::weak_ptr<TTelemetrySource> source = FTelemetry;
    boost::asio::post(FIo, [this, source] {
        if (!FView) return;
        auto watch = [&ui = FUi, source](bool watched) {
            ui.Post([source, watched] {
                if (auto alive = source.lock()) alive->Watch(watched);
            });
        };
        FView->Server().SetTelemetryWatch(watch);
        // A map opened before the engine was known.
        if (FView->Server().TelemetryViewerCount() > 0) watch(true);
    });
}

void TWebView::PostTelemetry(std::string json, bool tables) {
    if (!(tables ? FTables : FSample).Put(std::move(json))) return; // a post takes it
    boost::asio::post(FIo, [this] { TakeTelemetry(); });
}

void TWebView::TakeTelemetry() {
    auto tables = FTables.Take();
    auto sample = FSample.Take();
    if (!FView) return;
    // The tables first: the sample names its target by their indexes.
    if (tables) FView->Server().PublishTables(std::move(*tables));
    if (sample) FView->Server().PublishSample(std::move(*sample));
}

} // namespace tavolir
