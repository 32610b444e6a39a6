/*
 * Converts a contour record to and from a `Properties` block and compares two records. Writing and
 * reading use the same key names, and the curve kind goes through one text table in both
 * directions, so a written block reads back to the same kind. Unknown kinds fall back to the
 * closed polyline with a warning instead of failing the load.
 */
#include "contours/Contour.h"

#include "host/core/log/Log.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kCategory = "";
constexpr char const* kDisplayBlock = "display configuration";

struct TypeText {
    Contour::Type type;
    char const* text;
};
// Searched by both conversions. The texts end up in stored blocks, so changing one makes blocks
// written with the old text load as `ClosedPolyLine`.
TypeText const kTypeTexts[] = {
    {Contour::ClosedPolyLine, "Closed PolyLine"}, {Contour::ClosedSpline, "Closed Spline"},
    {Contour::ClosedLoop, "Closed Loop"},         {Contour::SmartSpline, "Smart Spline"},
    {Contour::OpenSpline, "Open Spline"},         {Contour::OpenPolyline, "Open Polyline"},
};

}  // namespace

Contour::~Contour() = default;

void Contour::configuration(Properties* p) const {
    if (!p) return;
    p->setParam("points", points);
    p->setParam("labelValue", labelValue);
    p->setParam("type", typeToString(type));
    p->setParam("name", name);
    p->setParam("frame", frame);
    p->setParam("creationMode", int(creationMode.bits()));
    // Tests whether a value is set, not whether it is nonzero: a margin of 0 is still written.
    if (marginOrRadius) p->setParam("marginOrRadius", marginOrRadius);
    if (adaptiveness) p->setParam("adaptiveness", adaptiveness);
    p->addSubProperties(kDisplayBlock)->copyFrom(displayConfiguration);
}

void Contour::configure(Properties const* p) {
    if (!p) return;
    p->param("labelValue", labelValue);
    // Stays empty when the key is missing; the empty text matches no table entry, which leads to
    // the fallback kind.
    std::string typeText;
    p->param("type", typeText);
    type = stringToType(typeText);
    p->param("points", points);
    p->param("name", name);
    p->param("frame", frame);
    int mode = 0;
    if (p->param("creationMode", mode)) creationMode = CreationModes(std::uint32_t(mode));
    if (p->contains("marginOrRadius")) p->param("marginOrRadius", marginOrRadius);
    if (p->contains("adaptiveness")) p->param("adaptiveness", adaptiveness);
    if (Properties const* display = p->subProperties(kDisplayBlock)) displayConfiguration.copyFrom(*display);
}

std::string Contour::typeToString(Type const& t) {
    for (TypeText const& entry : kTypeTexts)
        if (entry.type == t) return entry.text;
    KALVENOR_LOG(Log::Warning, kCategory,
                 "This should not be reached. There is an issue with the serialization of a contour.");
    // Reached only for a value outside the table, such as 6, which is then stored as "Closed
    // PolyLine".
    return kTypeTexts[0].text;
}

Contour::Type Contour::stringToType(std::string const& s) {
    for (TypeText const& entry : kTypeTexts)
        if (s == entry.text) return entry.type;
    KALVENOR_LOG(
        Log::Warning, kCategory,
        "This should not be reached. There is an issue with the serialization of a contour. The type "
        "string is invalid. Setting Polyline as default");
    return ClosedPolyLine;
}

// Compares the cheap fields before the points. An unset optional differs from one set to 0, and
// the same points in another order are unequal.
bool operator==(Contour const& a, Contour const& b) {
    if (a.adaptiveness != b.adaptiveness || a.marginOrRadius != b.marginOrRadius) return false;
    if (a.type != b.type || a.creationMode != b.creationMode || a.labelValue != b.labelValue ||
        a.frame != b.frame)
        return false;
    return a.points == b.points;
}

bool operator!=(Contour const& a, Contour const& b) {
    return !(a == b);
}

}  // namespace Kalvenor::Seg
