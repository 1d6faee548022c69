#include "settings/InsightsPane.h"

#include "settings/PaneServices.h"

namespace sorvin {

InsightsPane::InsightsPane(PaneServices &services, QWidget *parent)
    : PaneScaffold(QStringLiteral("Insights"), parent), m_services(services)
{
}

}  // namespace sorvin
