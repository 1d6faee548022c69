/*
 * Checks how desktop entries on disk become apps with a localized name, an icon and an id, and how
 * a window's clues lead back to one of them. Before each test the fixture writes a small set of
 * data folders, and `catalogue()` builds a new catalogue over them with the user's folder first,
 * so folder order settles which entry wins when an id occurs twice. Running apps come from a
 * window list passed in as a callback, which takes the place of a display. The parsing test hands
 * bytes straight to `parseEntry()` and needs no folders.
 */
#include "platform/linux/xdg/XdgAppCatalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvin;

namespace {

// Three data folders as a desktop has them: the user's, Flatpak's exports and the system's.
struct CatalogueFixture : ::testing::Test {
    // GoogleTest builds a new fixture for each test, so every test gets its own tree, and it is
    // deleted with the fixture.
    QTemporaryDir dir;
    QString home() const { return dir.path() + QStringLiteral("/home"); }
    QString flatpak() const { return dir.path() + QStringLiteral("/flatpak/exports/share"); }
    QString system() const { return dir.path() + QStringLiteral("/usr/share"); }

    // Returns void because `ASSERT_TRUE` needs that. A failed assertion leaves only this function;
    // the caller carries on, though the test is marked as failed.
    void write(const QString &path, const QByteArray &contents)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    // Supplies the group header and the type, so `body` starts with keys and may open further
    // groups of its own. `relative` may contain a subfolder, which becomes part of the id:
    // `kde4/konsole.desktop` is known as `kde4-konsole`. Entries that need another type or no
    // header go through `write()` instead.
    void entry(const QString &folder, const QString &relative, const QByteArray &body)
    {
        write(folder + QStringLiteral("/applications/") + relative, "[Desktop Entry]\nType=Application\n" + body);
    }

    void SetUp() override
    {
        // This entry has to win over the system's "Old Editor". Its `Name[sv]` must serve the
        // locale sv_SE, as there is no closer match, and the keys of the action group must not
        // overwrite those of the main group.
        entry(home(), QStringLiteral("org.example.Editor.desktop"),
              "Name=Editor\nName[sv]=Redigerare\nIcon=org.example.Editor\nStartupWMClass=ExampleEditor\nExec=editor %F\n"
              "\n[Desktop Action new]\nName=New Window\nIcon=wrong\n");
        entry(system(), QStringLiteral("org.example.Editor.desktop"), "Name=Old Editor\n");
        // Hidden in the user's folder removes the system's entry of the same id.
        entry(home(), QStringLiteral("org.example.Gone.desktop"), "Name=Gone\nHidden=true\n");
        entry(system(), QStringLiteral("org.example.Gone.desktop"), "Name=Still here\n");
        // Both Flatpak entries start the same program, `flatpak`, so a window known only by that
        // program cannot be tied to either of them.
        entry(flatpak(), QStringLiteral("org.flatpak.Chat.desktop"),
              "Name=Chat\nName[sv_SE]=Chatt\nIcon=org.flatpak.Chat\nExec=/usr/bin/flatpak run org.flatpak.Chat\n");
        entry(flatpak(), QStringLiteral("org.flatpak.Notes.desktop"), "Name=Notes\nExec=/usr/bin/flatpak run org.flatpak.Notes\n");
        // The program here is `konsole`: both `env` and the assignment after it have to be skipped
        // when the Exec line is read.
        entry(system(), QStringLiteral("kde4/konsole.desktop"), "Name=Konsole\nExec=env TERM=xterm konsole\n");
        entry(system(), QStringLiteral("org.example.Helper.desktop"), "Name=Helper\nNoDisplay=true\nStartupWMClass=Helper\n");
        write(system() + QStringLiteral("/applications/link.desktop"), "[Desktop Entry]\nType=Link\nName=Site\nURL=x\n");
        write(system() + QStringLiteral("/applications/broken.desktop"), "not a desktop entry\n");
        QImage icon(48, 48, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        QDir().mkpath(flatpak() + QStringLiteral("/icons/hicolor/48x48/apps"));
        ASSERT_TRUE(icon.save(flatpak() + QStringLiteral("/icons/hicolor/48x48/apps/org.flatpak.Chat.png")));
    }

    XdgAppCatalogue catalogue(XdgAppCatalogue::WindowLister windows = {}) const
    {
        return XdgAppCatalogue({home(), flatpak(), system()}, QStringLiteral("sv_SE.UTF-8"), std::move(windows));
    }
};

}  // namespace

// The list is sorted by the name shown, not by id: `org.example.Editor` comes last because it is
// listed as "Redigerare". Gone, Helper, the link and the broken file are all absent from it.
TEST_F(CatalogueFixture, InstalledAppsInTheUsersLanguage)
{
    auto apps = catalogue();
    QStringList names, ids;
    for (const auto &a : apps.installedApps()) {
        names << a.name;
        ids << a.id;
    }
    EXPECT_EQ(names.join(u','), QStringLiteral("Chatt,Konsole,Notes,Redigerare"));
    EXPECT_EQ(ids.join(u','), QStringLiteral("org.flatpak.Chat,kde4-konsole,org.flatpak.Notes,org.example.Editor"));

    const auto editor = apps.app(QStringLiteral("org.example.Editor"));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->icon, QStringLiteral("org.example.Editor")) << "the entry's own Icon, not an action's";
    EXPECT_EQ(editor->executable, QStringLiteral("editor"));
    EXPECT_EQ(apps.app(QStringLiteral("kde4-konsole"))->executable, QStringLiteral("konsole"));
    EXPECT_FALSE(apps.app(QStringLiteral("org.example.Gone"))) << "a hidden entry removes the id everywhere";
    EXPECT_TRUE(apps.app(QStringLiteral("org.example.Helper"))) << "NoDisplay: known by id, not listed";
    EXPECT_FALSE(apps.app(QStringLiteral("link")));
    EXPECT_FALSE(apps.app(QStringLiteral("../usr/share/applications/kde4/konsole"))) << "an id is never a path";
}

TEST_F(CatalogueFixture, IconsFromTheExportedHicolorFolders)
{
    auto apps = catalogue();
    const auto icon = apps.icon(QStringLiteral("org.flatpak.Chat"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), QSize(48, 48));
    EXPECT_FALSE(apps.icon(QStringLiteral("org.flatpak.Notes"))) << "no Icon key";
    EXPECT_FALSE(apps.icon(QStringLiteral("org.example.Missing")));
}

TEST_F(CatalogueFixture, AWindowsAppId)
{
    struct Case {
        const char *name;
        WindowClues clues;
        const char *id;
    };
    // The clues in each row are application id, desktop file, WM_CLASS instance, WM_CLASS class
    // and program. An application id that names no entry gives way if another clue finds one, so
    // "editor" becomes `org.example.Editor` through Exec. If no clue finds an entry, the id stands
    // as it is, as with `org.gnome.Calculator`, which this fixture does not install.
    const std::vector<Case> cases = {
        {"GTK application id", {QStringLiteral("org.gnome.Calculator"), {}, QStringLiteral("x"), QStringLiteral("X"), {}},
         "org.gnome.Calculator"},
        {"KDE desktop file path", {{}, QStringLiteral("/usr/share/applications/org.kde.dolphin.desktop"), {}, {}, {}},
         "org.kde.dolphin"},
        {"WM_CLASS matched to StartupWMClass, any case", {{}, {}, QStringLiteral("exampleeditor"), QStringLiteral("exampleeditor"), {}},
         "org.example.Editor"},
        {"WM_CLASS matched to the id", {{}, {}, QStringLiteral("org.flatpak.chat"), QStringLiteral("Org.flatpak.Chat"), {}},
         "org.flatpak.Chat"},
        {"program matched to Exec", {{}, {}, QStringLiteral("term"), QStringLiteral("Term"), QStringLiteral("konsole")},
         "kde4-konsole"},
        {"a program several entries start", {{}, {}, QStringLiteral("app"), QStringLiteral("App"), QStringLiteral("flatpak")},
         "App"},
        {"Wayland app id naming no entry, the program one", {QStringLiteral("editor"), {}, {}, {}, QStringLiteral("editor")},
         "org.example.Editor"},
        {"Wayland app id naming no entry, a StartupWMClass one", {QStringLiteral("ExampleEditor"), {}, {}, {}, QStringLiteral("x")},
         "org.example.Editor"},
        {"nothing known: the class", {{}, {}, QStringLiteral("xterm"), QStringLiteral("XTerm"), QStringLiteral("xterm")},
         "XTerm"},
    };
    auto apps = catalogue();
    for (const auto &c : cases)
        EXPECT_EQ(apps.appIdForWindow(c.clues), QString::fromLatin1(c.id)) << c.name;
}

TEST_F(CatalogueFixture, RunningAppsOnceEachWithTheirNames)
{
    auto apps = catalogue([] {
        using W = XdgAppCatalogue::ClientWindow;
        // Five windows make two apps. The two of pid 10 fold into one, named by its entry, and pid
        // 20 has no entry, so its class is both id and name. Pid 30 leads to the Helper entry by
        // id and pid 31 by StartupWMClass, and that entry's NoDisplay drops both.
        return std::vector<W>{
            W{10, {{}, {}, QStringLiteral("exampleeditor"), QStringLiteral("ExampleEditor"), {}}, QStringLiteral("a.txt")},
            W{10, {{}, {}, QStringLiteral("exampleeditor"), QStringLiteral("ExampleEditor"), {}}, QStringLiteral("b.txt")},
            W{20, {{}, {}, QStringLiteral("xterm"), QStringLiteral("XTerm"), {}}, QStringLiteral("~")},
            // Services with windows of their own, whose entries say NoDisplay: not apps.
            W{30, {QStringLiteral("org.example.Helper"), {}, {}, {}, {}}, QStringLiteral("Allow access?")},
            W{31, {{}, {}, QStringLiteral("helper"), QStringLiteral("Helper"), QStringLiteral("helper")}, {}},
        };
    });
    const auto running = apps.runningApps();
    ASSERT_EQ(running.size(), 2u);
    EXPECT_EQ(running[0], (RunningApp{10, QStringLiteral("org.example.Editor"), QStringLiteral("Redigerare")}));
    EXPECT_EQ(running[1], (RunningApp{20, QStringLiteral("XTerm"), QStringLiteral("XTerm")}));
}

TEST(DesktopEntryParsing, EscapesAndLocales)
{
    // `Name[sv@euro]` stands first in the bytes but loses, so the closeness of the locale decides
    // and not the order of the lines. The C++ literal `\\s` reaches the parser as `\s`, the
    // desktop entry escape for a space.
    const auto app = XdgAppCatalogue::parseEntry(QStringLiteral("a"),
                                                 "[Desktop Entry]\nType=Application\nName=Two\\sWords\n"
                                                 "Name[sv@euro]=Modifier\nName[sv_SE]=Land\n",
                                                 QStringLiteral("sv_SE@euro"));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name, QStringLiteral("Land")) << "sv_SE@euro, then sv_SE, then sv@euro";
    EXPECT_EQ(XdgAppCatalogue::parseEntry(QStringLiteral("a"), "[Desktop Entry]\nType=Application\nName=Two\\sWords\n",
                                          QStringLiteral("C"))
                  ->name,
              QStringLiteral("Two Words"));
    EXPECT_FALSE(XdgAppCatalogue::parseEntry(QStringLiteral("a"), "[Desktop Entry]\nType=Application\n", QString()))
        << "an entry without a name";
}
