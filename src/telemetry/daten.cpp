/*
 * Sets all five label texts for one unit system, so a switch leaves no mix.
 */
#include "telemetry/daten.hpp"

namespace tavolir {

void SetUnitLabels(TUnitLabels& labels, bool Imperial) {
    labels.UnitSpeed = Imperial ? "kts" : "km/h";
    labels.UnitVertSpeed = Imperial ? "ft/s" : "m/s";
    labels.UnitDistance = Imperial ? "nm" : "km";
    labels.UnitAltitude = Imperial ? "ft" : "m";
    labels.UnitMass = Imperial ? "lb" : "kg";
}

} // namespace tavolir
