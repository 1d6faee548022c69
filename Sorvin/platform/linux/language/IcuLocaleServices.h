#pragma once

#include "platform/LocaleServices.h"

#include <memory>

namespace sorvin {

// Locale names, month and weekday labels and dates from ICU, for one locale (by default the
// one QLocale names as the program's default).
class IcuLocaleServices final : public LocaleServices {
public:
    explicit IcuLocaleServices(const QString &localeName = {});
    ~IcuLocaleServices() override;

    QString localeDisplayName(const QString &identifier) const override;
    QString languageDisplayName(const QString &languageCode) const override;
    QString abbreviatedMonth(const QDate &date) const override;
    QStringList shortWeekdaySymbols() const override;
    int firstWeekday() const override;
    QString mediumDate(const QDate &date) const override;
    QString relativeDay(const QDate &date, const QDate &today) const override;

private:
    struct Icu;
    std::unique_ptr<Icu> m_icu;
};

}  // namespace sorvin
