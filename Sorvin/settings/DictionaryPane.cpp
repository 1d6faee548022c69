#include "settings/DictionaryPane.h"

#include "settings/PaneServices.h"

namespace sorvin {

DictionaryPane::DictionaryPane(PaneServices &services, QWidget *parent)
    : PaneScaffold(QStringLiteral("Dictionary"), parent), m_services(services)
{
}

}  // namespace sorvin
