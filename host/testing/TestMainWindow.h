#pragma once

#include "host/core/progress/Progress.h"
#include "host/data/model/DataModel.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/window/MainWindowBase.h"

namespace Kalvenor::Testing {

/// A main window as panels see it and nothing else: a data model, an annotation model, a progress
/// sink and the selection; opening algorithms and finding controllers answer null. With a display it
/// holds a `DisplayWidgetMulti` as its central widget, in which the annotation model draws; without
/// one, `display` is null. Never shown by itself. Header-only, so that benchmarks need no test library.
class TestMainWindow : public MainWindowBase {
public:
    enum DisplayChoice { WithoutDisplay, WithDisplay };

    explicit TestMainWindow(DisplayChoice choice = WithoutDisplay) {
        if (choice == WithoutDisplay) return;
        m_display = new DisplayWidgetMulti(this);
        setCentralWidget(m_display);
        resize(1000, 800);
        m_annotations.setDisplay(m_display);
    }
    DataModel& dataModel() override { return m_data; }
    DataList selectedData() const override { return m_selection; }
    AlgorithmController* openAlgorithm(Algorithm*, bool) override { return nullptr; }
    AlgorithmController* findController(std::string const&) const override { return nullptr; }
    void selectData(DataList const& data) override { m_selection = data; }
    AnnotationModel& annotationModel() override { return m_annotations; }
    Progress* progress() override { return &m_progress; }
    DataWidget* dataWidget() const override { return nullptr; }
    DisplayWidgetMulti* display() const override { return m_display; }

private:
    DataModel m_data;
    AnnotationModel m_annotations;
    Progress m_progress;
    DataList m_selection;
    DisplayWidgetMulti* m_display = nullptr;
};

}  // namespace Kalvenor::Testing
