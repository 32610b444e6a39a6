#pragma once

#include "host/core/properties/Configurable.h"
#include "host/core/signals/SignalImpl.h"
#include "host/data/model/DataList.h"
#include "host/data/model/OwningDataList.h"

#include <string>

namespace Kalvenor {

class Progress;

/// Base of every algorithm: configured through its registered parameters, run with `compute()`,
/// outputs handed over with `takeOutput()`.
///
/// Status convention: -1 until something sets it; 0 success; 1 generic failure; 2 invalid input
/// or settings; 3 missing input or model; 1000 cancelled. Callers read 0 and an untouched -1 as
/// success. `compute()` never throws; failures set the status and log the reason.
class Algorithm : public Configurable {
public:
    /// Stamped on an algorithm by the factory that created it.
    struct FactoryInfo {
        std::string id;    ///< registered id, e.g. "Seg.Labeling"
        std::string name;  ///< display name, the last piece of the menu path
        DataList data;     ///< the data list the algorithm was created on
    };

    Algorithm();
    explicit Algorithm(DataList input);
    /// An algorithm is a single run with its own parameters, progress sink and connections; it is
    /// never copied.
    Algorithm(Algorithm const&) = delete;
    Algorithm& operator=(Algorithm const&) = delete;
    ~Algorithm() override;

    virtual void compute() = 0;
    /// Hands the outputs of the last run to the caller; the default has none.
    virtual OwningDataList takeOutput();

    int status() const { return m_status; }
    void setStatus(int status) { m_status = status; }

    /// Stores the progress sink for later runs; the caller keeps ownership, null detaches.
    virtual void setProgress(Progress* progress) { m_progress = progress; }
    Progress* progress() const { return m_progress; }

    /// Whether the algorithm may live on after the data it was created on is deleted.
    virtual bool survivesDataDeletion() const { return false; }

    /// Sets every parameter back to its default and announces the change.
    void loadDefaults();

    DataList const& input() const { return m_input; }

    FactoryInfo const& factoryInfo() const { return m_factoryInfo; }
    void setFactoryInfo(FactoryInfo info) { m_factoryInfo = std::move(info); }

    /// Emitted when new outputs are available or the input was changed in place.
    SignalImpl<false> outputChanged;
    /// Emitted when parameters changed other than through the caller's own `configure`.
    SignalImpl<false> parametersChanged;

protected:
    void setInput(DataList input) { m_input = std::move(input); }

private:
    int m_status = -1;
    Progress* m_progress = nullptr;
    DataList m_input;
    FactoryInfo m_factoryInfo;
};

}  // namespace Kalvenor
