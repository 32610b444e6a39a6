#pragma once

#include "host/gui/controllers/DefaultAlgorithmController.h"

namespace Kalvenor {

class LabelStatisticsAlgorithm;

/// The panel of `LabelStatisticsAlgorithm`: the host's generated form, and after each successful
/// run a modal "Label Statistics" dialog showing the CSV text as a table (row titles from the
/// first cell of each line, column titles from the header), with a button that copies the CSV
/// text to the clipboard. A run that could not write its CSV file first shows a warning. GUI
/// thread only.
class LabelStatisticsController : public DefaultAlgorithmController {
    Q_OBJECT

public:
    explicit LabelStatisticsController(LabelStatisticsAlgorithm* algorithm);
    ~LabelStatisticsController() override;

public slots:
    void onCompute() override;
};

}  // namespace Kalvenor
