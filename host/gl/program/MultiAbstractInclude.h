#pragma once

#include "host/core/log/Log.h"
#include "host/gl/program/MultiAbstractIncludeBase.h"

namespace Kalvenor::GL {

template <typename T>
class MultiIncludable;

/// The include that `MultiIncludable<T>::createMultiInclude` makes for an owner of type T. T
/// provides `static std::string multiIncludeDefine(name)`, `std::string multiIncludeSource() const`,
/// `void setMultiIncludeArguments(Program&, std::string const& name) const` and
/// `std::vector<std::shared_ptr<AbstractInclude const>> multiIncludeDependencies() const`.
///
/// The owner cuts the link when it is destroyed; the include then keeps its text but sets no
/// arguments (logged at level 1 in "GL.MultiAbstractInclude").
template <typename T>
class MultiAbstractInclude : public MultiAbstractIncludeBase {
public:
    MultiAbstractInclude(T const& owner, std::string const& name)
        : MultiAbstractIncludeBase(name, T::multiIncludeDefine(name), owner.multiIncludeSource()), m_owner(&owner) {}

    bool isValid() const override { return m_owner != nullptr; }
    T const* owner() const { return m_owner; }

    void setIncludeArguments(Program& program) const override {
        if (!m_owner) {
            KALVENOR_LOG(Log::Debug, "GL.MultiAbstractInclude", "Called setIncludeArguments() on an invalid include.");
            return;
        }
        m_owner->setMultiIncludeArguments(program, includeName());
    }

protected:
    std::vector<std::shared_ptr<AbstractInclude const>> ownerDependencies() const override {
        return m_owner->multiIncludeDependencies();
    }

private:
    friend class MultiIncludable<T>;
    void detach() { m_owner = nullptr; }

    T const* m_owner;
};

}  // namespace Kalvenor::GL
