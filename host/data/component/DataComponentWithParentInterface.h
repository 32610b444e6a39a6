#pragma once

namespace Kalvenor {

class Data;

/// Implemented by components that need to know the data object they belong to: the component list
/// hands its parent over when it takes the component in.
class DataComponentWithParentInterface {
public:
    virtual ~DataComponentWithParentInterface();
    /// The data object whose list now holds this component (may be null for a free-standing list).
    virtual void setParent(Data const* parent) = 0;
};

}  // namespace Kalvenor
