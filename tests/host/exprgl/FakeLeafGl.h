/*
 * Stands in for an operand in the expression node tests, giving shader text that is easy to
 * predict. A naming pass must come first: it sets the name and the ownership flag, which the text
 * and the uniform declaration then read. Both are mutable because naming runs on a const leaf.
 */
#pragma once

#include "host/exprgl/GlExprInterface.h"
#include "host/exprgl/Naming.h"

#include <string>
#include <typeindex>
#include <vector>

namespace Kalvenor::ImageMath::internal {

/// A leaf that names itself "v" + n per pass and declares one uniform.
class FakeLeafGl : public GlExprInterface {
public:
    mutable std::string name = "uninitialized";
    mutable bool owns = false;

    std::string evalString(bool tag) const override {
        if (tag) tagAndAssignNamesHelper(*this, "");
        return name;
    }
    void tagAndAssignNames(TagMap& tags, TagCounters& counters, std::string const& prefix) const override {
        TaggingIndex const key{this, std::nullopt};
        // A hit means these tags already named this same leaf: the name stays, but the leaf stops
        // declaring its uniform.
        if (auto found = tags.find(key); found != tags.end()) {
            name = *static_cast<std::string const*>(found->second);
            owns = false;
            return;
        }
        name = prefix + "v" + std::to_string(counters[std::type_index(typeid(FakeLeafGl))]++);
        owns = true;
        // The map holds the member's address, so the leaf must outlive the use of the tags.
        tags[key] = &name;
    }
    void getUniformDefinitionList(std::string& out, std::vector<int> const&, std::string const&) const override {
        if (owns) out += "uniform float " + name + ";\n";
    }
    void getVariableDefinitionList(std::string&, std::vector<int> const&, std::string const&) const override {}
    bool setArguments(GL::Program&, std::vector<int> const&, std::string const&) const override { return owns; }
    std::vector<GlExprInterface*> children() override { return {}; }
    std::vector<GlExprInterface const*> children() const override { return {}; }
};

}  // namespace Kalvenor::ImageMath::internal
