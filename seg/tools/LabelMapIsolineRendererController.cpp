/*
 * Puts the algorithm's outlines into the views that show its label map and builds the thickness
 * control. The constructor only stores the algorithm; init needs the display, and without one it
 * leaves the panel empty. Destruction takes the renderer out of the views again.
 */
#include "seg/tools/LabelMapIsolineRendererController.h"

#include <QGridLayout>
#include <QLabel>

#include "host/data/image/SharedImageSet.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/IntAdjusterWidget.h"
#include "seg/tools/LabelMapIsolineRenderer.h"

namespace Kalvenor {

LabelMapIsolineRendererController::LabelMapIsolineRendererController(LabelMapIsolineRenderer* algorithm)
    : QWidget(nullptr), AlgorithmController(algorithm), m_algorithm(algorithm) {}

LabelMapIsolineRendererController::~LabelMapIsolineRendererController() {
    DisplayWidgetMulti* display = displayWidget();
    // The renderer belongs to the algorithm, which must therefore still exist when the panel is
    // destroyed.
    if (!display || !m_algorithm) return;
    GlIsolineRenderer* renderer = &m_algorithm->renderer();
    // Goes through all views, whether or not init chose them, because a view may show other data
    // by now.
    for (int i = 0; i < display->number2DViews(); ++i)
        if (ImageView2D* view = display->view2D(i)) view->glView()->removeObject(renderer);
    for (int i = 0; i < display->numberSliceViews(); ++i)
        if (InteractiveView* view = display->viewSlice(i)) view->glView()->removeObject(renderer);
}

void LabelMapIsolineRendererController::init() {
    DisplayWidgetMulti* display = displayWidget();
    if (!display) return;
    for (int i = 0; i < display->number2DViews(); ++i)
        if (ImageView2D* view = display->view2D(i); view && view->showsData(m_algorithm->image()))
            m_algorithm->addToView(view);
    for (int i = 0; i < display->numberSliceViews(); ++i)
        if (InteractiveView* view = display->viewSlice(i); view && view->showsData(m_algorithm->image()))
            m_algorithm->addToView(view);

    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Line thickness: ", this), 1, 0);
    m_thickness = new IntAdjusterWidget(1, 6, 1, this);
    // The cast drops any fraction, so 2.5 would show as 2. Setting the value before connecting
    // keeps this from being written back to the renderer.
    m_thickness->setValue(int(m_algorithm->renderer().thicknessPx()));
    m_thickness->setSuffix("px");
    layout->addWidget(m_thickness, 1, 1);
    connect(m_thickness, &IntAdjusterWidget::valueChanged, [this](int value) {
        m_algorithm->renderer().setThicknessPx(double(value));
        // The display is looked up at each change; without one the thickness is still stored, just
        // not redrawn.
        if (DisplayWidgetMulti* shown = displayWidget()) shown->update();
    });
}

}  // namespace Kalvenor
