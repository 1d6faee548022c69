#pragma once

#include <QString>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <vector>

namespace sorvin {

// A two-way binding to a value the caller owns (a pane's selected tab).
template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(const T &)> set;
};

// The drawing and clicking of a tab strip, by tab index: text tabs 26 px apart over a 1 px rule,
// the selected one semibold and underlined in the accent colour.
class PaneTabStrip : public QWidget {
public:
    explicit PaneTabStrip(std::vector<QString> labels, QWidget *parent = nullptr);

    QRect tabRect(int index) const;
    int tabCount() const { return static_cast<int>(m_labels.size()); }
    QString label(int index) const { return m_labels[static_cast<std::size_t>(index)]; }
    int currentIndex() const { return selectedIndex(); }
    // Selects tab `index` as a click on it does, and tells readers when the selection moved.
    void choose(int index);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The selected tab's index, -1 for none; read at every draw.
    virtual int selectedIndex() const = 0;
    virtual void select(int index) = 0;

    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;  // Left and Right move to the next tab

private:
    std::vector<QString> m_labels;
};

// The tab strip of a pane's sub-pages. Clicking a tab assigns it to `selection`; the caller shows
// the matching page. A selection that is none of the tabs leaves every tab unselected.
template <class Tab>
class PaneTabBar : public PaneTabStrip {
public:
    PaneTabBar(std::vector<Tab> tabs, const std::function<QString(const Tab &)> &title, Binding<Tab> selection,
               QWidget *parent = nullptr)
        : PaneTabStrip(labelsOf(tabs, title), parent), m_tabs(std::move(tabs)), m_selection(std::move(selection))
    {
    }

protected:
    int selectedIndex() const override
    {
        const Tab current = m_selection.get();
        const auto it = std::find(m_tabs.begin(), m_tabs.end(), current);
        return it == m_tabs.end() ? -1 : static_cast<int>(it - m_tabs.begin());
    }
    void select(int index) override
    {
        m_selection.set(m_tabs[static_cast<std::size_t>(index)]);
        update();
    }

private:
    static std::vector<QString> labelsOf(const std::vector<Tab> &tabs, const std::function<QString(const Tab &)> &title)
    {
        std::vector<QString> out;
        for (const Tab &t : tabs)
            out.push_back(title(t));
        return out;
    }

    std::vector<Tab> m_tabs;
    Binding<Tab> m_selection;
};

}  // namespace sorvin
