#pragma once

#include <memory>
#include <string>

#include "host/core/properties/Configurable.h"

namespace Kalvenor {

class SharedImageSet;

namespace ML {

/// An operation of the machine-learning pipeline that turns one image set into another (type
/// conversion, normalisation, class decisions, resampling). Its settings are `AdvancedParameter`s
/// registered with it; `configure` throws `ParamException` for a missing or unreadable setting.
///
/// `process` never changes the set it is given: the result is a new set that keeps the input's
/// name, modality, settings, components and per-frame matrices unless the operation says otherwise.
/// A failure (including memory running out: "Memory allocation failed") gives an empty result and a
/// level-4 log line in "ML.<name>". Runs on the calling thread; inner loops may use OpenMP.
class Operation : public Configurable {
public:
    explicit Operation(std::string name);
    ~Operation() override;
    Operation(Operation const&) = delete;
    Operation& operator=(Operation const&) = delete;

    /// The operation's name, also the last part of its log category.
    std::string const& name() const { return m_name; }

    /// The processed set, or null on failure; the input is released in either case.
    std::unique_ptr<SharedImageSet> process(std::unique_ptr<SharedImageSet> input);
    /// The same for a set that others may share; the input stays as it is.
    std::shared_ptr<SharedImageSet> process(std::shared_ptr<SharedImageSet> input);

protected:
    /// The processed set made from `input`, or null after logging why (`fail`).
    virtual std::unique_ptr<SharedImageSet> apply(SharedImageSet const& input) const = 0;

    /// Logs `message` at level 4 in the operation's category; returns null for `apply` to hand on.
    std::unique_ptr<SharedImageSet> fail(std::string const& message) const;

    /// A set with the input's name, modality, settings and components and no frames.
    static std::unique_ptr<SharedImageSet> emptyLike(SharedImageSet const& input);

private:
    std::unique_ptr<SharedImageSet> run(SharedImageSet const* input) const;

    std::string m_name;
};

}  // namespace ML
}  // namespace Kalvenor
