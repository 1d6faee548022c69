#include "settings/HistoryPane.h"

#include "settings/PaneServices.h"

namespace sorvin {

HistoryPane::HistoryPane(PaneServices &services, QWidget *parent)
    : PaneScaffold(QStringLiteral("History"), parent), m_services(services)
{
}

}  // namespace sorvin
