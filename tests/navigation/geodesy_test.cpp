#include "navigation/geodesy.hpp"

#include "navigation/tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tavolir {
namespace {

struct TRoute {
    Extended fromLatitude, fromLongitude, toLatitude, toLongitude;
};

// Lets a failed check print its route. The stream's default six digits hide small differences, so
// the meridian offsets of 1e-9 used below don't show in the message.
std::ostream& operator<<(std::ostream& os, const TRoute& r) {
    return os << "(" << static_cast<double>(r.fromLatitude) << ", "
              << static_cast<double>(r.fromLongitude) << ") -> ("
              << static_cast<double>(r.toLatitude) << ", " << static_cast<double>(r.toLongitude)
              << ")";
}

Extended Course(const TRoute& r) {
    return GreatCircleCourse(r.fromLatitude, r.fromLongitude, r.toLatitude, r.toLongitude);
}
Extended Distance(const TRoute& r) {
    return GreatCircleDistance(r.fromLatitude, r.fromLongitude, r.toLatitude, r.toLongitude);
}

// One degree East has a bearing of 90 and reads 88. From the south pole every direction is north,
// so bearing 0 becomes -2 and wraps to 358. The rows with raw courses just below and just above 2
// degrees sit on either side of that wrap.
TEST(GreatCircleCourse, SpecialCasesAndQuadrants) {
    // Reference courses: the initial great-circle bearing minus 2 degrees, in [0, 360),
    // worked out in 40-digit arithmetic.
    struct Row {
        TRoute route;
        Extended course;
    };
    const Row rows[] = {
        {{90, 0, 45, -37}, 178}, // own position at the north pole
        {{90, 123, -10, 50}, 178},
        {{-90, 0, 45, -37}, 358},                       // south pole
        {{0, 0, 0, 0}, 358},                            // identical points: central angle exactly 0
        {{0, 0, 0, -1}, 88},                            // 1 degree East
        {{0, 0, 0, 1}, 268},                            // 1 degree West
        {{0, 0, 1, -0.033L}, 359.8898829401987212613L}, // raw course just below 2 degrees
        {{0, 0, 1, -0.037L}, 0.1187621202784249027L},   // just above 2 degrees
        {{0, 0, -1, -0.033L}, 176.1101170598012787387L},
        {{10, -20, 11, -21}, 42.42621683500937641562L},
        {{10, -20, 9, -19}, 222.6880247183040024315L},
        {{45, -37, 45, -38}, 87.64644212193415290033L},
        {{44.999158L, -37.35503L, 43.445147L, -39.954715L}, 126.9199391275505380813L},
        {{43.445147L, -39.954715L, 44.999158L, -37.35503L}, 308.7333957248371691433L},
        {{45, -37, 45.023022L, -34.594484L}, 269.6261894688909897969L},
    };
    for (const Row& row : rows) {
        const Extended course = Course(row.route);
        EXPECT_NEAR(static_cast<double>(course), static_cast<double>(row.course), 1e-9)
            << row.route;
        // The range is checked on the full extended value, since 360 itself must not appear and a
        // course rounded to double could hide on which side of the limit it fell.
        EXPECT_GE(course, 0) << row.route;
        EXPECT_LT(course, 360) << row.route;
    }
}

TEST(GreatCircleCourse, OnTheTargetsMeridianReadsNorthOrSouth) {
    // Rounding carries the arc-cosine argument a few units past +-1 here; the
    // course must still come out (not raise and lose the sample's page).
    struct Row {
        Extended toLatitude, toLongitude;
    };
    const Row targets[] = {{44.999158L, -37.35503L}, {43.445147L, -39.954715L}, {45, -37}};
    const Extended offsets[] = {0, 1e-9L, -1e-9L, 1e-8L};
    for (const Row& target : targets) {
        // Own latitude climbs from 40 to about 47.3 degrees, so each target is approached from the
        // south and left behind to the north.
        for (int i = 0; i < 1000; ++i) {
            const Extended latitude = 40 + i * 0.00731L;
            // Next to the target the course is no longer close to north or south. At 0.001 degrees
            // of latitude the largest offset, 1e-8, turns it by about 0.0004 degrees, still inside
            // the tolerance of 0.001; any nearer and it could fall outside.
            if (std::fabs(latitude - target.toLatitude) < 0.001L) continue;
            for (Extended offset : offsets) {
                const TRoute route{latitude, target.toLongitude + offset, target.toLatitude,
                                   target.toLongitude};
                Extended course = 0;
                ASSERT_NO_THROW(course = Course(route)) << route;
                // Due north (raw 0 or 360) or due south, minus 2 degrees.
                const Extended expected = latitude < target.toLatitude ? 358 : 178;
                // Raw courses just above 0 and just below 360 both land near 358 once the 2
                // degrees are taken off, so a plain difference works here without any wrapping.
                EXPECT_NEAR(static_cast<double>(course), static_cast<double>(expected), 1e-3)
                    << route;
            }
        }
    }
}

TEST(GreatCircleDistance, HaversineInMetres) {
    struct Row {
        TRoute route;
        Extended metres;
    };
    const Row rows[] = {
        {{0, 0, 0, -1}, 111120.256812L}, // 60 minutes of arc
        {{0, 0, 0, 0}, 0},
        {{45.1L, -37.2L, 45.1L, -37.2L}, 0},
        {{-33.3L, 151.2L, -33.3L, 151.2L}, 0},
        {{90, 0, -90, 0}, 20001646.22616L}, // half a great circle
        {{45, -37, 45, -38}, 78573.38846700292367L},
        {{44.999158L, -37.35503L, 43.445147L, -39.954715L}, 269561.4459436595208L},
        {{45, -37, 45.023022L, -34.594484L}, 188983.1334045370241L},
    };
    for (const Row& row : rows) {
        const Extended metres = Distance(row.route);
        EXPECT_NEAR(static_cast<double>(metres), static_cast<double>(row.metres), 1e-6)
            << row.route;
        // The way back must give exactly the same distance, not merely a close one, so the formula
        // has to treat both ends alike down to the last bit.
        const TRoute back{row.route.toLatitude, row.route.toLongitude, row.route.fromLatitude,
                          row.route.fromLongitude};
        EXPECT_EQ(Distance(back), metres) << row.route;
    }
    // In hundredths of a metre the first row is 11112025.68, which rounds to 11112026.
    EXPECT_EQ(std::lround(static_cast<double>(Distance({0, 0, 0, -1}) * 100)), 11112026);
}

// The sample path asks for both at once, keeping the target's latitude from
// one call to the next: bit for bit what each gives alone, and an error
// exactly where either raises one.
TEST(GreatCircleCourseAndDistance, BothAtOnceAsEachAlone) {
    // Compares the 10 bytes that hold an 80-bit extended; the bytes after them are padding with no
    // set content. Unlike ==, this tells 0 from -0.
    auto same = [](Extended a, Extended b) { return std::memcmp(&a, &b, 10) == 0; };
    // Only EFloatError counts as raising. Any other exception passes through and fails the test.
    auto raises = [](auto f) {
        try {
            f();
        } catch (const EFloatError&) {
            return true;
        }
        return false;
    };
    const Extended nan = std::numeric_limits<Extended>::quiet_NaN();
    // Picked by hand for the branches that random routes would hardly reach: both poles, identical
    // points, exact opposites (45, -37 and -45, 143), a NaN and magnitudes close to the end of the
    // extended range.
    std::vector<TRoute> routes = {{90, 0, 45, -37},
                                  {-90, 0, 45, -37},
                                  {45, -37, 45, -37},
                                  {0, 0, 0, -1},
                                  {44.999158L, -37.35503L, 43.445147L, -39.954715L},
                                  {45, -37, -45, 143},
                                  {nan, 0, 0, 0},
                                  {0, 0, 0, 1e4000L},
                                  {1e4931L, 0, 0, 0}};
    std::mt19937_64 random(16122026);
    std::uniform_real_distribution<double> latitude(-90, 90), longitude(-180, 180), near(-0.5, 0.5);
    // The same targets again and again, zeros of both signs among them.
    for (Extended target : {0.0L, -0.0L, 45.5L, 0.0L, 45.5L, -0.0L, -0.0L})
        for (Extended from : {0.0L, -0.0L, 10.25L})
            routes.push_back({from, 20, target, 5});
    // Even turns pair two unrelated points. Of the odd ones, half keep the meridian exactly (i % 4
    // == 1) and half move up to half a degree both ways. The fixed seed gives the same engine
    // output in every run.
    for (int i = 0; i < 20000; ++i) {
        const Extended fromLatitude = latitude(random), fromLongitude = longitude(random);
        if (i % 2 == 0)
            routes.push_back({fromLatitude, fromLongitude, latitude(random), longitude(random)});
        else // within a degree, and on the same meridian, as in flight
            routes.push_back({fromLatitude, fromLongitude, fromLatitude + near(random),
                              i % 4 == 1 ? fromLongitude : fromLongitude + near(random)});
    }
    // Declared outside the loop so that it carries over from route to route, including past a
    // route that raised. With a new memo for each route, a stale latitude could never show up.
    TLatitudeMemo target;
    for (const TRoute& route : routes) {
        Extended course = 0, distance = 0;
        TCourseAndDistance both{};
        const bool courseRaises = raises([&] { course = Course(route); });
        const bool distanceRaises = raises([&] { distance = Distance(route); });
        const bool bothRaise = raises([&] {
            both = GreatCircleCourseAndDistance(route.fromLatitude, route.fromLongitude,
                                                route.toLatitude, route.toLongitude, target);
        });
        // The combined call may raise only where one of the single calls does. After a raise there
        // are no results to compare, so the route ends there.
        ASSERT_EQ(bothRaise, courseRaises || distanceRaises) << route;
        if (bothRaise) continue;
        ASSERT_TRUE(same(both.Course, course)) << route;
        ASSERT_TRUE(same(both.Distance, distance)) << route;
    }
}

// The sign of a sine without the sine: as std::sin gives it, over zeros of
// both signs, the tiniest values, the ends of the range where the sign is
// known, pi and two pi and their neighbours, not-a-number, infinities and a
// seeded random set.
TEST(SineIsNotNegative, AsTheSine) {
    const Extended pi = 3.1415926535897932385L;
    std::vector<Extended> values = {0.0L,
                                    std::numeric_limits<Extended>::denorm_min(),
                                    std::numeric_limits<Extended>::min(),
                                    0x1p-900L,
                                    std::nextafter(0x1p-900L, 0.0L),
                                    1e-300L,
                                    0.5L,
                                    3,
                                    std::nextafter(3.0L, 4.0L),
                                    pi,
                                    std::nextafter(pi, 0.0L),
                                    std::nextafter(pi, 4.0L),
                                    2 * pi,
                                    4,
                                    1e4000L,
                                    std::numeric_limits<Extended>::infinity(),
                                    std::numeric_limits<Extended>::quiet_NaN()};
    std::mt19937_64 random(2027);
    std::uniform_real_distribution<double> turn(0, 7);
    for (int i = 0; i < 20000; ++i)
        values.push_back(turn(random));
    for (Extended value : values)
        for (Extended x : {value, -value})
            ASSERT_EQ(SineIsNotNegative(x), std::sin(x) >= 0) << static_cast<double>(x);
}

TEST(Geodesy, NotANumberIsAFloatError) {
    const Extended nan = std::numeric_limits<Extended>::quiet_NaN();
    const Extended inf = std::numeric_limits<Extended>::infinity();
    EXPECT_THROW(GreatCircleDistance(nan, 0, 0, 0), EFloatError);
    EXPECT_THROW(GreatCircleCourse(0, 0, 0, inf), EFloatError);
    EXPECT_THROW(FormatDMS(nan), EFloatError);
    EXPECT_THROW(FormatDMS(-inf), EFloatError);
}

// The sign is dropped and each part is cut from the remainder of the one before: 0.35503 degrees
// is 21.3018 minutes, and 0.3018 minutes is 18.108 seconds, shown as 18. Only the seconds are
// rounded, which is how 44.99999 comes to show 60. Parts are padded to two digits, though degrees
// may take three.
TEST(FormatDMS, DegreesMinutesRoundedSeconds) {
    const std::pair<Extended, std::string> rows[] = {
        {44.999158L, "44\xB0 59' 57''"},
        {-37.35503L, "37\xB0 21' 18''"}, // Anapa's stored longitude shows as East
        {45, "45\xB0 00' 00''"},
        {44.99999L, "44\xB0 59' 60''"}, // seconds are not carried into the minutes
        {0, "00\xB0 00' 00''"},
        {-0.0L, "00\xB0 00' 00''"},
        {DMSToDegrees(47, 59, 59), "47\xB0 59' 59''"},
        {7.5L, "07\xB0 30' 00''"},
        {123.0125L, "123\xB0 00' 45''"},
    };
    for (const auto& [degrees, text] : rows)
        EXPECT_EQ(FormatDMS(degrees), text) << static_cast<double>(degrees);
}

} // namespace
} // namespace tavolir
