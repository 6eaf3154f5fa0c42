// The engine's page members (TTavolir's pages, engine/tavolir.hpp): prepare
// what a page shows, draw it, upload where the page is sent at once. The
// drawings themselves live in lcd/pages/.
#include "engine/tavolir.hpp"
#include "lcd/pages/airfield_page.hpp"
#include "lcd/pages/failure_page.hpp"
#include "lcd/pages/flight_page.hpp"

namespace tavolir {

pages::TFlightView TTavolir::FlightView() const {
    return {Daten,         *this,     Format,   Imperial,        ShowTime,
            ExtrasEnabled, NavTarget, FuelMode, SelectedAirfield};
}

pages::TTargetReadout TTavolir::TargetReadout(const pages::TFlightView& view,
                                              pages::TTargetMemo& memo, Extended& distance) const {
    pages::TTargetReadout target;
    if (NavTarget == 1 && SelectedAirfield < 0) {
        target = pages::NoTargetReadout();
    } else if (NavTarget == 1) {
        const TAirField& a = AirFields.at(static_cast<std::size_t>(SelectedAirfield));
        target = pages::TargetReadout(view, a.Latitude, a.Longitude, memo, distance);
        target.Name = a.Icao;
    } else if (NavTarget == 2) {
        const TBullseye& b = Bullseyes.at(static_cast<std::size_t>(SelectedBullseye));
        target = pages::TargetReadout(view, b.Latitude, b.Longitude, memo, distance);
        target.Name = b.Name;
    }
    return target;
}

TSampleShown TTavolir::SampleShown() const {
    const pages::TFlightView view = FlightView();
    TSampleShown shown{Daten,
                       *this,
                       Imperial,
                       CurrentPage,
                       NavTarget,
                       SelectedAirfield,
                       SelectedBullseye,
                       FuelMode,
                       FailureCount,
                       ExtrasEnabled};
    // The flight page's own readout (a pure function of the state), so the
    // texts are the LCD's whichever page it shows.
    try {
        Extended distance = 0;
        pages::TTargetMemo memo; // the page's own stays the page's
        const pages::TTargetReadout target = TargetReadout(view, memo, distance);
        shown.TargetName = target.Name;
        shown.Course = target.Course;
        shown.Distance = target.Distance;
    } catch (...) {
        // A position the course cannot be computed for: no readout, as on the LCD.
    }
    shown.BingoWarningShown = CurrentPage == 1 && pages::BingoWarning(view);
    return shown;
}

void TTavolir::DrawFlightTemplate() {
    StartPage();
    pages::DrawFlightTemplate(DisplayImage, FlightView());
}

void TTavolir::DrawUnitLabels() {
    pages::DrawUnitLabels(DisplayImage, FlightView());
}

void TTavolir::DrawFlightValues() {
    const pages::TFlightView view = FlightView();
    pages::DrawFlightReadings(DisplayImage, view, FFlightTexts);

    // The target's readout, and the bingo fuel for an airfield, before any of
    // the target line is drawn.
    Extended distance = 0;
    const pages::TTargetReadout target = TargetReadout(view, FTarget, distance);
    if (NavTarget == 1 && SelectedAirfield >= 0) ComputeBingoFuel(distance);
    pages::DrawTarget(DisplayImage, view, target);

    // A flow the field cannot show is forgotten, not just hidden.
    if (FuelMode == 3 && (Daten.FuelPerMinute > 9999 || !(Daten.FuelPerMinute >= 0)))
        Daten.FuelPerMinute = 0;
    pages::DrawFuelAndPower(DisplayImage, view, FFlightTexts);
}

void TTavolir::DrawDirectionLetters(std::string_view courseText) {
    pages::DrawDirectionLetters(DisplayImage, ExtrasEnabled, courseText);
}

void TTavolir::DrawAirfieldPage() {
    if (CurrentPage != 2) return;
    // As the failure page: a picture of the selected airfield and its units
    // (and the pen and font colours) alone, so that while the canvas still
    // holds the one drawn for them a redraw would change no pixel. Each key
    // press and each sample on this page asks for one.
    TCanvas& c = DisplayImage;
    const auto& drawn = FDrawnAirfieldPage;
    if (G15 && G15->ScreenCanvas == &c && drawn && drawn->Version == c.Version() &&
        drawn->Airfield == SelectedAirfield && drawn->Imperial == Imperial &&
        drawn->UnitAltitude == UnitAltitude && drawn->PenColor == c.PenColor &&
        drawn->FontColor == c.FontColor) {
        c.BrushColor = drawn->BrushColor;
        c.FontName = drawn->FontName;
        c.FontSize = drawn->FontSize;
        c.MoveTo(drawn->PenX, drawn->PenY);
    } else {
        StartPage();
        pages::DrawAirfieldPage(c, {SelectedAirfield, Imperial, UnitAltitude});
        FDrawnAirfieldPage = TDrawnAirfieldPage{
            c.Version(),  SelectedAirfield, Imperial,   UnitAltitude, c.PenColor, c.FontColor,
            c.BrushColor, c.FontName,       c.FontSize, c.PenX(),     c.PenY()};
    }
    UpdateLcd();
}

void TTavolir::DrawFailurePage() {
    // The page is a picture of the failure flags (and the pen and font colours)
    // alone: while the canvas still holds the one drawn for the same flags,
    // drawing it again would change no pixel. Only the state a redraw sets is set.
    TCanvas& c = DisplayImage;
    const auto& drawn = FDrawnFailurePage;
    if (G15 && G15->ScreenCanvas == &c && drawn && drawn->Version == c.Version() &&
        drawn->Failures == Daten.Failures && drawn->PenColor == c.PenColor &&
        drawn->FontColor == c.FontColor) {
        c.BrushColor = clWhite;
        c.FontName = "Tahoma";
        c.FontSize = 7;
        c.MoveTo(drawn->PenX, drawn->PenY);
    } else {
        StartPage();
        pages::DrawFailurePage(c, {Daten.Failures});
        FDrawnFailurePage = TDrawnFailurePage{c.Version(), Daten.Failures, c.PenColor,
                                              c.FontColor, c.PenX(),       c.PenY()};
    }
    UpdateLcd();
}

} // namespace tavolir
