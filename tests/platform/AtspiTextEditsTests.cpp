#include "platform/linux/atspi/AtspiAccessibility.h"

#include <gtest/gtest.h>

using namespace sorvin;

namespace {

// A field's text in UTF-16 units; insertions fail while `refuseInsert` names the text refused.
class FieldEdits final : public PeerTextEdits {
public:
    explicit FieldEdits(QString text) : text(std::move(text)) {}

    Status deleteText(int start, int end) override
    {
        text.remove(start, end - start);
        return {};
    }
    Status insertText(int at, const QString &inserted) override
    {
        if (inserted == refuseInsert)
            return accessibilityError(AccessibilityErrorCode::failure, QStringLiteral("text not inserted"));
        text.insert(at, inserted);
        return {};
    }

    QString text;
    QString refuseInsert;
};

}  // namespace

TEST(AtspiTextEdits, AFailedInsertionPutsTheDeletedTextBack)
{
    const struct {
        const char *name;
        QString refuse;
        QString after;
        bool ok;
    } table[] = {
        {"replaced", QString(), QStringLiteral("pushed to GitHub today"), true},
        {"insertion refused", QStringLiteral("GitHub"), QStringLiteral("pushed to get hub today"), false},
    };
    for (const auto &row : table) {
        FieldEdits field(QStringLiteral("pushed to get hub today"));
        field.refuseInsert = row.refuse;
        const Status status = replacePeerText(field, 10, 17, QStringLiteral("get hub"), QStringLiteral("GitHub"));
        EXPECT_EQ(status.ok(), row.ok) << row.name;
        EXPECT_EQ(field.text, row.after) << row.name;
    }
}
