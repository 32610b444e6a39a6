/*
 * Covers parameters that register with an owning Configurable and travel to and from a Properties
 * block. configure() reads values by key, configuration() writes value, default, type and
 * attributes, and configureDefaults() puts the initial values back. A small counter on the change
 * signal tells a real change from a repeated value. The remaining tests are about lifetime:
 * parameter and owner may be destroyed in either order, and copying or moving the Configurable
 * base takes over no registrations.
 */
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "host/core/log/Log.h"
#include "host/core/properties/Configurable.h"
#include "host/core/properties/Parameter.h"
#include "host/core/properties/Properties.h"

using namespace Kalvenor;
using PropertiesDetail::Attribute;

namespace {

enum class Mode { ImageIntensifier = 0, FlatField = 1 };

/// An owner with a few parameters, as an algorithm would hold them.
struct Owner : Configurable {
    // Each parameter registers itself through `this` while the members are being built. That works
    // because the Configurable base is constructed before them, and it makes the registration
    // order the declaration order.
    Parameter<int> iterations{"iterations", 10, this};
    Parameter<std::vector<std::string>> labelNames{"labelNames", {"New contour"}, this};
    Parameter<Mode> mode{"mode", Mode::FlatField, this};
    Parameter<std::optional<double>> threshold{"threshold", std::nullopt, this};
};

// Counts emissions of one parameter's change signal. The connected lambda keeps the counter's
// address, so the counter must stay in place and alive as long as the parameter may emit; the
// tests declare it after the parameter and emit nothing once it is gone.
struct ChangeCounter {
    int count = 0;
    template <typename T>
    explicit ChangeCounter(Parameter<T>& parameter) {
        parameter.changedSignal.connect(nullptr, [this] { ++count; });
    }
};

}  // namespace

TEST(Parameter, ConstructorRegistersAndConfiguresThroughOwner) {
    Owner owner;
    ASSERT_EQ(owner.parameters().size(), 4u);
    EXPECT_EQ(owner.iterations.owner(), &owner);
    EXPECT_EQ(owner.iterations.name(), "iterations");

    Properties properties;
    properties.setParam("iterations", 3);
    // An enumeration parameter accepts the plain integer, so 0 becomes ImageIntensifier.
    properties.setParam("mode", 0);
    properties.setParam("threshold", 0.5);
    owner.configure(&properties);
    EXPECT_EQ(owner.iterations.value(), 3);
    EXPECT_EQ(owner.mode.value(), Mode::ImageIntensifier);
    EXPECT_EQ(owner.threshold.value(), 0.5);
    // No key was stored for this one, so it keeps its initial value while its neighbours change.
    EXPECT_EQ(owner.labelNames.value(), std::vector<std::string>{"New contour"});

    Parameter<int> loose("loose", 1);
    EXPECT_EQ(loose.owner(), nullptr);
}

TEST(Parameter, ConfigureEmitsOnlyOnChange) {
    Owner owner;
    ChangeCounter changes(owner.iterations);
    Properties same;
    // 10 is already the current value, so the read succeeds without a signal.
    same.setParam("iterations", 10);
    owner.iterations.configure(&same);
    EXPECT_EQ(changes.count, 0);
    Properties different;
    different.setParam("iterations", 11);
    owner.iterations.configure(&different);
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(owner.iterations.value(), 11);
}

TEST(Parameter, MissingKeyLeavesValueAndLogsNothing) {
    Owner owner;
    ChangeCounter changes(owner.iterations);
    Log::ScopedCapture capture;
    Properties empty;
    owner.iterations.configure(&empty);
    // A null block is accepted and behaves like one without the key.
    owner.iterations.configure(nullptr);
    EXPECT_EQ(owner.iterations.value(), 10);
    EXPECT_EQ(changes.count, 0);
    EXPECT_TRUE(capture.entries().empty());
}

TEST(Parameter, DeprecatedKeys) {
    struct Case {
        char const* name;
        std::vector<std::pair<std::string, int>> stored;
        int expectedValue;
        int expectedWarnings;
        std::string warningText;
    };
    // The order of the addDeprecatedName calls decides, not the order in the block. In the first
    // case "older" is stored first, but "old" was registered first, so the value is 1. The current
    // key beats both and suppresses the warning.
    std::vector<Case> const cases = {
        {"first deprecated key found wins",
         {{"older", 2}, {"old", 1}},
         1,
         1,
         "Using deprecated parameter name 'old'. Please use: 'iterations' instead."},
        {"later deprecated key when the first is absent",
         {{"older", 2}},
         2,
         1,
         "Using deprecated parameter name 'older'. Please use: 'iterations' instead."},
        {"current key wins over deprecated ones", {{"old", 1}, {"iterations", 7}}, 7, 0, ""},
        {"deprecated value equal to the current one still warns",
         {{"old", 10}},
         10,
         1,
         "Using deprecated parameter name 'old'. Please use: 'iterations' instead."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        owner.iterations.addDeprecatedName("old");
        owner.iterations.addDeprecatedName("older");
        Properties properties;
        for (auto const& [key, value] : c.stored) properties.setParam(key, value);
        Log::ScopedCapture capture;
        owner.configure(&properties);
        EXPECT_EQ(owner.iterations.value(), c.expectedValue);
        auto entries = capture.entries();
        // Asserted rather than expected, because entries[0] below must exist when a warning is
        // due.
        ASSERT_EQ(static_cast<int>(entries.size()), c.expectedWarnings);
        if (c.expectedWarnings) {
            EXPECT_EQ(entries[0].level, Log::Warning);
            EXPECT_EQ(entries[0].category, "Core.Parameter");
            EXPECT_EQ(entries[0].text, c.warningText);
        }
    }
}

TEST(Parameter, ConfigurationWritesValueDefaultTypeAndAttributes) {
    Owner owner;
    owner.labelNames.setValue({"a", "b"});
    owner.mode.setParamType(PropertiesDetail::ParamType::Enumeration);
    owner.mode.setAttribute("values", "ImageIntensifier,FlatField");
    owner.mode.setLabel("Mode");
    Properties properties;
    // The target block already holds an old value and an old attribute under this key, to show
    // that configuration() replaces them and does not merge.
    properties.setParam("iterations", 0);
    properties.setParamAttributes("iterations", {{"stale", "x"}});
    owner.configuration(&properties);

    std::vector<std::string> names, defaults;
    ASSERT_TRUE(properties.param("labelNames", names));
    ASSERT_TRUE(properties.paramDefault("labelNames", defaults));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(defaults, std::vector<std::string>{"New contour"});
    int modeValue = -1;
    ASSERT_TRUE(properties.param("mode", modeValue));
    // FlatField is written as its integer 1; the starting value of -1 rules out a read that did
    // nothing.
    EXPECT_EQ(modeValue, 1);
    EXPECT_EQ(properties.paramType("mode"), PropertiesDetail::ParamType::Enumeration);
    // The label is kept as an ordinary attribute, and it comes out before "values" although it was
    // set after it.
    EXPECT_EQ(properties.paramAttributes("mode"),
              (std::vector<Attribute>{{"label", "Mode"}, {"values", "ImageIntensifier,FlatField"}}));
    EXPECT_EQ(owner.mode.label(), "Mode");
    // Without attributes the list is still passed, replacing what was there.
    EXPECT_TRUE(properties.paramAttributes("iterations").empty());
    EXPECT_EQ(properties.paramType("iterations"), PropertiesDetail::ParamType::Default);
    // Starts engaged, so the check below proves that reading an empty optional succeeds and
    // empties the target.
    std::optional<double> threshold = 1.0;
    ASSERT_TRUE(properties.param("threshold", threshold));
    EXPECT_EQ(threshold, std::nullopt);
}

TEST(Parameter, SetValueComparesListsElementWise) {
    Parameter<std::vector<unsigned char>> labels("Target Labels", {});
    ChangeCounter changes(labels);
    // An empty list set over an empty list is no change.
    labels.setValue({});
    EXPECT_EQ(changes.count, 0);
    labels.setValue({1, 2});
    EXPECT_EQ(changes.count, 1);
    labels.setValue({1, 2});
    EXPECT_EQ(changes.count, 1);
    // Same beginning but one element longer, so comparing only the common part would miss the
    // change.
    labels.setValue({1, 2, 2});
    EXPECT_EQ(changes.count, 2);
    // Same length with only the middle element different.
    labels.setValue({1, 3, 2});
    EXPECT_EQ(changes.count, 3);
    // setValue leaves the default alone.
    EXPECT_EQ(labels.defaultValue(), std::vector<unsigned char>{});
}

TEST(Parameter, SetRangeWritesDecimalBounds) {
    Parameter<int> count("count", 5);
    // Bounds are kept as attribute text. Integers come out without a fraction and floats with six
    // decimals, as std::to_string prints them.
    count.setRange(0, 100);
    EXPECT_EQ(count.attribute("min"), "0");
    EXPECT_EQ(count.attribute("max"), "100");
    Parameter<float> ratio("ratio", 0.5f);
    ratio.setRange(0.0f, 100.0f);
    EXPECT_EQ(ratio.attribute("min"), "0.000000");
    EXPECT_EQ(ratio.attribute("max"), "100.000000");
    Parameter<int> negative("negative", 0);
    negative.setRange(-5, -1);
    EXPECT_EQ(negative.attribute("min"), "-5");
    Parameter<unsigned char> label("label", 1);
    // The bound of an unsigned char must be written as the number 255 and not as a single
    // character.
    label.setRange(1, 255);
    EXPECT_EQ(label.attribute("max"), "255");
}

// Here the parameter goes first. Its destructor has to leave the owner's list, which drops from 5
// to 4, and cut the connection on the receiver's side too. The handle can still be asked
// afterwards and reports the connection as closed.
TEST(Parameter, DestructionDisconnectsSlotsAndUnregisters) {
    Owner owner;
    auto extra = std::make_unique<Parameter<double>>("extra", 1.0, &owner);
    SignalReceiver receiver;
    auto handle = extra->changedSignal.connect(&receiver, [] {});
    EXPECT_EQ(owner.parameters().size(), 5u);
    extra.reset();
    EXPECT_EQ(owner.parameters().size(), 4u);
    EXPECT_FALSE(handle->connected());
    EXPECT_EQ(receiver.numConnections(), 0u);
}

// The opposite order: the owner dies first and must clear the parameter's back pointer. Otherwise
// the parameter's own destructor would later try to unregister from an object that no longer
// exists.
TEST(Parameter, ParameterOutlivingItsOwnerDoesNotTouchIt) {
    auto parameter = std::make_unique<Parameter<int>>("p", 1);
    {
        Configurable owner;
        owner.registerParameter(parameter.get());
        EXPECT_EQ(parameter->owner(), &owner);
    }
    EXPECT_EQ(parameter->owner(), nullptr);
}

TEST(Configurable, CopyAndMoveDoNotTakeOverRegistrations) {
    Owner source;
    // The cast is needed because Owner itself cannot be copied; only its Configurable part is
    // copied here.
    Configurable copy(static_cast<Configurable const&>(source));
    EXPECT_TRUE(copy.parameters().empty());
    Configurable moved(std::move(static_cast<Configurable&>(copy)));
    EXPECT_TRUE(moved.parameters().empty());
    Configurable assigned;
    // Assigns only the Configurable part of the source, whose four registrations must stay where
    // they are.
    assigned = source;
    EXPECT_TRUE(assigned.parameters().empty());
    EXPECT_EQ(source.parameters().size(), 4u);
    EXPECT_EQ(source.iterations.owner(), &source);
}

TEST(Configurable, OwnersOfParametersCannotBeCopied) {
    // A copy would hold parameters registered with nobody: configure would skip them and
    // configuration would not write them.
    EXPECT_FALSE(std::is_copy_constructible_v<Parameter<int>>);
    EXPECT_FALSE(std::is_copy_assignable_v<Parameter<int>>);
    EXPECT_FALSE(std::is_copy_constructible_v<ParameterBase>);
    EXPECT_FALSE(std::is_copy_constructible_v<Owner>);
    EXPECT_FALSE(std::is_copy_assignable_v<Owner>);
}

TEST(Configurable, ConfigureDefaultsRestoresInitialValues) {
    Owner owner;
    owner.iterations.setValue(99);
    owner.mode.setValue(Mode::ImageIntensifier);
    // Connected after the setValue above, so only the step from 99 back to 10 is counted.
    ChangeCounter changes(owner.iterations);
    owner.configureDefaults();
    EXPECT_EQ(owner.iterations.value(), 10);
    EXPECT_EQ(owner.mode.value(), Mode::FlatField);
    EXPECT_EQ(changes.count, 1);
}

TEST(Configurable, RegisterTwiceKeepsOneEntry) {
    Configurable owner;
    Parameter<int> parameter("p", 0, &owner);
    // The constructor has already registered the parameter, so this repeated call must add
    // nothing. A second entry would survive the single unregister below.
    owner.registerParameter(&parameter);
    EXPECT_EQ(owner.parameters().size(), 1u);
    owner.unregisterParameter(&parameter);
    EXPECT_TRUE(owner.parameters().empty());
    EXPECT_EQ(parameter.owner(), nullptr);
}

TEST(Parameter, WithoutDefaultWritesTheValueAloneAndKeepsItOnConfigureDefaults) {
    // The parameter without a default sits between two ordinary ones, to show that it keeps its
    // place in the order and that resetting still reaches the one behind it.
    struct DerivedThreshold : Configurable {
        Parameter<int> before{"before", 1, this};
        Parameter<std::optional<double>> threshold{"threshold", std::nullopt, this, withoutDefault};
        Parameter<int> after{"after", 2, this};
    } owner;
    ASSERT_EQ(owner.parameters().size(), 3u);
    EXPECT_EQ(owner.parameters()[1], &owner.threshold) << "registered in declaration order";
    EXPECT_EQ(owner.threshold.defaultValue(), std::nullopt);

    ChangeCounter changes(owner.threshold);
    Properties set;
    set.setParam("threshold", std::optional<double>(-400.0));
    owner.configure(&set);
    EXPECT_EQ(owner.threshold.value(), std::optional<double>(-400.0));
    EXPECT_EQ(changes.count, 1);

    Properties written;
    owner.configuration(&written);
    std::optional<double> value, fallback;
    ASSERT_TRUE(written.param("threshold", value));
    EXPECT_EQ(value, std::optional<double>(-400.0));
    // No default line is written at all, so a reader can tell "no default" from a default that is
    // an empty optional.
    EXPECT_FALSE(written.paramDefault("threshold", fallback));

    // Changed so that its return to 2 proves configureDefaults() went past the parameter it had to
    // leave alone.
    owner.after.setValue(7);
    owner.configureDefaults();
    EXPECT_EQ(owner.after.value(), 2);
    EXPECT_EQ(owner.threshold.value(), std::optional<double>(-400.0)) << "nothing to restore";

    // An empty value read under the key empties the parameter.
    Properties empty;
    // A missing key leaves a parameter as it is, but a key holding an empty optional is a value
    // like any other, hence the second change counted below.
    empty.setParam("threshold", std::optional<double>());
    owner.configure(&empty);
    EXPECT_EQ(owner.threshold.value(), std::nullopt);
    EXPECT_EQ(changes.count, 2);
}
