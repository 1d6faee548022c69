#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace sorvin {

class RowButton;
class SymbolView;
class WrappedText;

// One selectable option of the clean-up pages: a radio mark, the option's name and a sentence
// or two under it, on a pale accent ground while selected; under the row, indented, an extra
// view (the state of a model). A click anywhere on the row, its blank part included, selects.
// An option that cannot run here is shown faded and takes no clicks.
class OptionCard : public QWidget {
public:
    OptionCard(const QString &title, const QString &detail, QWidget *parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setDetail(const QString &detail);
    void setAvailable(bool available);
    bool isAvailable() const { return m_available; }
    // Replaces the extra view; none takes neither room nor spacing.
    void setExtra(QWidget *extra);
    QWidget *extra() const { return m_extra; }
    RowButton *row() const { return m_row; }

    std::function<void()> onSelect;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void paintTexts();

    bool m_selected = false;
    bool m_available = true;
    RowButton *m_row;
    SymbolView *m_mark;
    QLabel *m_name;
    WrappedText *m_detail;
    QWidget *m_extraBox;
    QVBoxLayout *m_extraColumn;
    QWidget *m_extra = nullptr;
};

}  // namespace sorvin
