/*
 * Exercises the registry that builds data components by name, on the factory that both tests get
 * from DataComponentFactory::get(). A small component carries a text tag, so a test can tell from
 * the result which creator ran. Registrations outlive the test body that made them, so each test
 * ends by unregistering the owners it used; names left behind could change what a later test in
 * the same process finds.
 */
#include "host/data/component/DataComponentBase.h"
#include "host/data/factory/DataComponentFactory.h"

#include <gtest/gtest.h>

using namespace Kalvenor;

namespace {

class NamedComponent : public DataComponentBase {
public:
    explicit NamedComponent(std::string tag = "") : tag(std::move(tag)) {}
    std::string id() const override { return "TestNamedComponent"; }
    std::unique_ptr<DataComponentBase> clone() const override { return std::make_unique<NamedComponent>(tag); }
    // Copies the tag only from another NamedComponent; for any other type it changes nothing and
    // returns false.
    bool assign(DataComponentBase const& other) override {
        auto const* typed = dynamic_cast<NamedComponent const*>(&other);
        if (typed) tag = typed->tag;
        return typed != nullptr;
    }
    std::string tag;
};

std::string tagOf(std::unique_ptr<DataComponentBase> const& component) {
    auto const* named = dynamic_cast<NamedComponent const*>(component.get());
    return named ? named->tag : "<none>";
}

}  // namespace

TEST(DataComponentFactory, CreatesRegisteredComponentsAndNothingElse) {
    auto& factory = DataComponentFactory::get();
    factory.registerComponent("TestCreates", [] { return std::make_unique<NamedComponent>("a"); });
    EXPECT_EQ(tagOf(factory.create("TestCreates")), "a");
    EXPECT_EQ(factory.create("TestUnknownComponent"), nullptr);
    factory.registerComponent("TestCreates", [] { return std::make_unique<NamedComponent>("b"); });
    EXPECT_EQ(tagOf(factory.create("TestCreates")), "b") << "a later registration replaces the earlier one";
    factory.unregisterOwner("");
    EXPECT_FALSE(factory.isRegistered("TestCreates"));
}

TEST(DataComponentFactory, OwnerScopeRecordsRegistrationsAndUnregisterDropsOnlyThem) {
    auto& factory = DataComponentFactory::get();
    {
        DataComponentFactory::OwnerScope scope("Test.PluginA");
        factory.registerComponent("TestOwnedA", [] { return std::make_unique<NamedComponent>(); });
        {
            // Owner scopes nest: TestOwnedB goes to Test.PluginB, and once this scope ends
            // Test.PluginA must be current again, which TestOwnedA2 checks.
            DataComponentFactory::OwnerScope inner("Test.PluginB");
            factory.registerComponent("TestOwnedB", [] { return std::make_unique<NamedComponent>(); });
        }
        factory.registerComponent("TestOwnedA2", [] { return std::make_unique<NamedComponent>(); });
    }
    // Both scopes have ended, so the owner comes from the argument alone; unregisterOwner must
    // treat it like one recorded by a scope.
    factory.registerComponent("TestExplicit", [] { return std::make_unique<NamedComponent>(); }, "Test.PluginA");
    factory.registerComponent("TestHost", [] { return std::make_unique<NamedComponent>(); });
    EXPECT_EQ(factory.owner("TestOwnedA"), "Test.PluginA");
    EXPECT_EQ(factory.owner("TestOwnedA2"), "Test.PluginA");
    EXPECT_EQ(factory.owner("TestOwnedB"), "Test.PluginB");
    EXPECT_EQ(factory.owner("TestHost"), "");

    factory.unregisterOwner("Test.PluginA");
    EXPECT_FALSE(factory.isRegistered("TestOwnedA"));
    EXPECT_FALSE(factory.isRegistered("TestOwnedA2"));
    EXPECT_FALSE(factory.isRegistered("TestExplicit"));
    EXPECT_TRUE(factory.isRegistered("TestOwnedB"));
    EXPECT_TRUE(factory.isRegistered("TestHost"));
    factory.unregisterOwner("Test.PluginB");
    factory.unregisterOwner("");
}
