#include "settings/GeneralPane.h"

#include "settings/PaneServices.h"

namespace sorvin {

GeneralPane::GeneralPane(PaneServices &services, QWidget *parent)
    : PaneScaffold(QStringLiteral("General"), parent), m_services(services)
{
}

}  // namespace sorvin
