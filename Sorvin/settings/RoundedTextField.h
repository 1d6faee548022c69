#pragma once

#include <QWidget>

class QLineEdit;

namespace sorvin {

// A one-line text field without the platform's frame: the text inset 12 px left and right and
// 7 px top and bottom on a white rounded rectangle (corners of 8) outlined inside its edge.
class RoundedTextField : public QWidget {
public:
    RoundedTextField(const QString &placeholder, double fontSize, QWidget *parent = nullptr);
    QLineEdit *lineEdit() const { return m_edit; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QLineEdit *m_edit;
};

}  // namespace sorvin
