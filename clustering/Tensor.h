#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "host/core/signals/SignalReceiver.h"
#include "host/data/geometry/TensorBase.h"

namespace Kalvenor {

/// Dense tensors of doubles of order N as data items. Only the one-dimensional form exists.
template <int N>
class Tensor;

/// A one-dimensional array of doubles as a data item (kind 12): curves such as histograms that the
/// host lists, describes ("Tensor of size 256") and stores (`serialize`) like any other data.
///
/// Elements are read and written through access objects (`ConstAccess`, `Access`), which notice the
/// tensor's deletion: using one afterwards throws instead of touching freed memory. Destroying an
/// `Access` announces the change (`changedSignal`). Indices are not checked against the size.
///
/// Byte record (native byte order, little-endian on our targets): the element count as an unsigned
/// 64-bit integer, then the elements as IEEE-754 doubles in index order.
///
/// One thread at a time.
template <>
class Tensor<1> : public TensorBase {
public:
    class ConstAccess;
    class Access;

    /// A tensor of `n` elements whose values are not initialised. A negative `n` is refused with a
    /// level-4 log line in "Tensor" and gives an empty tensor. Announces the change.
    explicit Tensor(int n);
    ~Tensor() override;

    int order() const override { return 1; }
    std::uint64_t bufferLength() const override { return m_size; }
    std::uint64_t bufferSize() const override { return m_size * sizeof(double); }
    std::vector<std::uint64_t> size() const override { return {m_size}; }

    /// False, writing nothing, when the stream is not good; otherwise writes the record and returns
    /// whether the stream is still good after it.
    bool serialize(std::ostream& os) const override;
    /// Reads one record. False, leaving the tensor unchanged, when the stream is not good, when the
    /// count or the elements are cut short (memory grows only with the bytes that actually arrive),
    /// or when the elements cannot be held. A complete record of count 0 empties the tensor and also
    /// returns false; any other complete record replaces the contents and returns true. The change
    /// is announced whenever the contents were replaced.
    bool deserialize(std::istream& is) override;

private:
    std::uint64_t m_size = 0;
    std::unique_ptr<double[]> m_data;  ///< null when m_size is 0
};

/// Read access to a tensor that stays safe when the tensor is deleted first.
class Tensor<1>::ConstAccess : public SignalReceiver {
public:
    explicit ConstAccess(Tensor<1> const& tensor);
    ~ConstAccess() override;
    ConstAccess(ConstAccess const&) = delete;
    ConstAccess& operator=(ConstAccess const&) = delete;

    /// The i-th element; throws `std::runtime_error` "Trying to access data on a deleted Tensor
    /// object" once the tensor is gone.
    double operator()(int i) const;

    /// Whether the tensor still exists.
    bool valid() const { return m_tensor != nullptr; }

protected:
    double* element(int i) const;

    Tensor<1> const* m_tensor;

private:
    void onDataDeleted(Data const* data);
    Data const* m_watched;
};

/// Write access; its destruction announces the change when the tensor still exists.
class Tensor<1>::Access : public ConstAccess {
public:
    explicit Access(Tensor<1>& tensor);
    ~Access() override;

    /// The i-th element, writable; throws as `ConstAccess::operator()` once the tensor is gone.
    double& operator()(int i);
};

}  // namespace Kalvenor
