#pragma once

namespace Kalvenor {

/// Factory of annotation types a plug-in may add to the host. The host defines no annotation
/// types of plug-ins yet; the class exists so that plug-ins can hand over an (empty) factory.
class DataAnnotationFactory {
public:
    virtual ~DataAnnotationFactory();
};

}  // namespace Kalvenor
