#pragma once

#include <QString>
#include <QWidget>

namespace sorvin {

class SymbolView;

// A capsule saying whether something is in place: a green filled check and dark text when
// granted, a dashed grey circle and secondary text while pending.
class StatusBadge : public QWidget {
    Q_OBJECT

public:
    StatusBadge(bool granted, const QString &grantedText, const QString &pendingText, QWidget *parent = nullptr);

    void setGranted(bool granted);
    bool isGranted() const { return m_granted; }
    QString shownText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool m_granted;
    QString m_grantedText;
    QString m_pendingText;
};

}  // namespace sorvin
