#include "host/gui/widgets/SectionWidget.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace Kalvenor {

SectionWidget::SectionWidget(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
}

SectionWidget::~SectionWidget() = default;

void SectionWidget::setWorkflowMode(bool workflow) {
    m_workflow = workflow;
    for (Section const& section : m_sections) applyMode(section);
}

int SectionWidget::addSection(QString const& title, QWidget* widget, bool collapsed) {
    auto* header = new QToolButton(this);
    header->setText(title);
    header->setCheckable(true);
    header->setChecked(!collapsed);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setAutoRaise(true);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont font = header->font();
    font.setBold(true);
    header->setFont(font);
    m_layout->addWidget(header);
    if (widget) m_layout->addWidget(widget);
    int const index = int(m_sections.size());
    m_sections.push_back({title, header, widget});
    connect(header, &QToolButton::toggled, this,
            [this, index](bool expanded) { setExpanded(index, expanded); });
    applyMode(m_sections.back());
    return index;
}

void SectionWidget::applyMode(Section const& section) {
    section.header->setVisible(!m_workflow || !section.title.isEmpty());
    section.header->setEnabled(!m_workflow);
    if (m_workflow) {
        // Steps of a workflow stay open.
        section.header->setArrowType(Qt::NoArrow);
        if (section.content) section.content->setVisible(true);
        return;
    }
    bool const expanded = section.header->isChecked();
    section.header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    if (section.content) section.content->setVisible(expanded);
}

QWidget* SectionWidget::content(int index) const {
    return index >= 0 && index < count() ? m_sections[std::size_t(index)].content : nullptr;
}

QToolButton* SectionWidget::header(int index) const {
    return index >= 0 && index < count() ? m_sections[std::size_t(index)].header : nullptr;
}

bool SectionWidget::isExpanded(int index) const {
    if (index < 0 || index >= count()) return false;
    return m_workflow || m_sections[std::size_t(index)].header->isChecked();
}

void SectionWidget::setExpanded(int index, bool expanded) {
    if (m_workflow || index < 0 || index >= count()) return;
    Section const& section = m_sections[std::size_t(index)];
    if (section.header->isChecked() != expanded) {
        section.header->setChecked(expanded);  // comes back here through `toggled`
        return;
    }
    applyMode(section);
}

}  // namespace Kalvenor
