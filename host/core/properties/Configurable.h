#pragma once

#include <vector>

namespace Kalvenor {

class ParameterBase;
class Properties;

/// An object whose settings are read from and written to `Properties`. Registered parameters are
/// configured and written in registration order by the default `configure` and `configuration`.
///
/// Copies and moves start with an empty parameter table: the source's registrations point at the
/// source's parameters and are never taken over. Parameters themselves cannot be copied, so a class
/// that holds them as members cannot be copied either.
class Configurable {
public:
    Configurable() = default;
    Configurable(Configurable const&) {}
    Configurable(Configurable&&) noexcept {}
    Configurable& operator=(Configurable const&) { return *this; }
    Configurable& operator=(Configurable&&) noexcept { return *this; }
    virtual ~Configurable();

    /// Reads every registered parameter from `properties` (nothing happens for null).
    virtual void configure(Properties const* properties);
    /// Writes every registered parameter into `properties` (nothing happens for null).
    virtual void configuration(Properties* properties) const;
    /// Sets every value that has a default back to it, through `configuration` and `configure`.
    virtual void configureDefaults();

    /// Adds the parameter to the table (once) and records this object as its owner.
    void registerParameter(ParameterBase* parameter);
    /// Removes the parameter from the table and clears its owner when that is this object.
    void unregisterParameter(ParameterBase* parameter);
    /// The parameter table in registration order.
    std::vector<ParameterBase*> const& parameters() const { return m_parameters; }

private:
    std::vector<ParameterBase*> m_parameters;
};

}  // namespace Kalvenor
