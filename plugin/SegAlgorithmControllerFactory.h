#pragma once

#include "host/gui/controllers/AlgorithmControllerFactory.h"

#include <vector>

namespace Kalvenor {

/// The plug-in's controller factory ("Seg"): picks a panel by the algorithm's dynamic type,
/// testing the rows of the controller table in order; the first row whose class the algorithm is
/// (or derives from) decides.
class SegAlgorithmControllerFactory : public AlgorithmControllerFactory {
public:
    /// One row of the controller table. A default row (no dedicated controller) creates the
    /// host's `DefaultAlgorithmController` with an empty title and the row's two flags.
    struct Row {
        char const* algorithmClass;
        char const* controllerClass;  ///< null for a default row
        bool firstFlag;
        bool secondFlag;
        /// A new panel when the algorithm is of the row's class, else null; null while the
        /// row's classes are not yet part of the plug-in (the row matches nothing).
        AlgorithmController* (*create)(Algorithm* algorithm, Row const& row);
    };

    SegAlgorithmControllerFactory();
    ~SegAlgorithmControllerFactory() override;

    AlgorithmController* create(Algorithm* algorithm) const override;

    static std::vector<Row> const& controllerTable();
    /// The panel that the first matching row of `table` creates, or null.
    static AlgorithmController* createFromTable(std::vector<Row> const& table, Algorithm* algorithm);

    /// Row functions: a dedicated panel `C` made on the algorithm as `A`, or the default panel.
    template <typename A, typename C>
    static AlgorithmController* dedicated(Algorithm* algorithm, Row const&) {
        auto* typed = dynamic_cast<A*>(algorithm);
        return typed ? new C(typed) : nullptr;
    }
    template <typename A>
    static AlgorithmController* defaultPanel(Algorithm* algorithm, Row const& row) {
        return dynamic_cast<A*>(algorithm) ? createDefault(algorithm, row) : nullptr;
    }

private:
    static AlgorithmController* createDefault(Algorithm* algorithm, Row const& row);
};

}  // namespace Kalvenor
