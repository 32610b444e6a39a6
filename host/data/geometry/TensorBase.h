#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/core/signals/SignalImpl.h"
#include "host/data/model/Data.h"

namespace Kalvenor {

/// Base of the data model's tensors (kind 12): dense arrays of numbers of some order, listed, described
/// and stored like any other data item. The concrete element type and layout belong to the subclass;
/// this base gives the sizes, the description, the byte stream form and the change announcement.
///
/// Used on one thread at a time; `changedSignal` is the unlocked signal form.
class TensorBase : public Data {
public:
    TensorBase();
    ~TensorBase() override;

    int kind() const override { return TensorKind; }
    /// "Tensor of size " and the extents joined by " x " ("Tensor of size 4 x 3"); empty for a tensor
    /// without extents.
    std::string describe() const override;

    /// The number of extents.
    virtual int order() const = 0;
    /// The number of elements held.
    virtual std::uint64_t bufferLength() const = 0;
    /// The bytes the elements take.
    virtual std::uint64_t bufferSize() const = 0;
    /// The extents, slowest first.
    virtual std::vector<std::uint64_t> size() const = 0;

    /// Writes the tensor's byte record to `os`; false when the stream was not good before or after.
    virtual bool serialize(std::ostream& os) const = 0;
    /// Reads a record written by `serialize`. The stream is outside input: a failed stream, a short
    /// record or a size that cannot be held returns false and leaves the tensor as it was.
    virtual bool deserialize(std::istream& is) = 0;

    /// Emitted with the tensor whenever its contents change.
    SignalImpl<false, Data const*> changedSignal;
};

}  // namespace Kalvenor
