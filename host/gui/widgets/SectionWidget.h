#pragma once

#include <QWidget>
#include <vector>

class QToolButton;
class QVBoxLayout;

namespace Kalvenor {

/// A column of titled sections, each a header above one content widget. A section's header
/// folds its content away and back. In workflow mode the sections are the consecutive steps of
/// one task: every step stays open (headers do not fold) and an untitled step shows no header.
class SectionWidget : public QWidget {
    Q_OBJECT
public:
    explicit SectionWidget(QWidget* parent = nullptr);
    ~SectionWidget() override;

    void setWorkflowMode(bool workflow);
    bool workflowMode() const { return m_workflow; }

    /// Appends a section showing `widget` (taken as a child) under `title`; with `collapsed` the
    /// content starts folded away (not in workflow mode). Returns the section's index.
    int addSection(QString const& title, QWidget* widget, bool collapsed = false);

    int count() const { return int(m_sections.size()); }
    QWidget* content(int index) const;
    /// The header of a section; null for an index out of range.
    QToolButton* header(int index) const;
    bool isExpanded(int index) const;
    /// Folds a section away or back; ignored in workflow mode and for an index out of range.
    void setExpanded(int index, bool expanded);

private:
    struct Section {
        QString title;
        QToolButton* header;
        QWidget* content;
    };
    void applyMode(Section const& section);

    QVBoxLayout* m_layout;
    std::vector<Section> m_sections;
    bool m_workflow = false;
};

}  // namespace Kalvenor
