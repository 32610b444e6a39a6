#pragma once

#include "host/gl/program/AbstractInclude.h"

#include <string>

namespace Kalvenor::GL {

/// An include made under a name from an owner's include definition (`MultiIncludable`): several
/// owners of one kind can then be included in one program under different names. The definition's
/// text marks every place of the name with "$NAME" ("bool $NAME_isInside(vec3 p)" becomes
/// "bool mask_isInside(vec3 p)" for the name "mask"); the text is fixed when the include is made,
/// so a program can recompile with it after its owner is gone.
class MultiAbstractIncludeBase : public AbstractInclude {
public:
    MultiAbstractIncludeBase(std::string name, std::string defineName, std::string const& definitionText);

    /// The name the include was made under.
    std::string const& includeName() const { return m_name; }
    std::string defineName() const override { return m_defineName; }
    std::string source() const override { return m_source; }
    /// What the owner's definition depends on; nothing once the owner is gone.
    std::vector<std::shared_ptr<AbstractInclude const>> dependentIncludes() const override;
    /// Whether the owner still exists.
    virtual bool isValid() const = 0;

    /// The text with every "$NAME" replaced by `name`.
    static std::string instantiate(std::string const& text, std::string const& name);

protected:
    virtual std::vector<std::shared_ptr<AbstractInclude const>> ownerDependencies() const = 0;

private:
    std::string m_name;
    std::string m_defineName;
    std::string m_source;
};

}  // namespace Kalvenor::GL
