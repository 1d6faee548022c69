#pragma once

// A store in a fresh temporary folder, opened the way Sorvin opens its own.

#include "stores/ModelContainer.h"
#include "support/VirtualClock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace sorvin::test {

class TemporaryStoreTest : public ::testing::Test {
protected:
    QString folder() const { return m_dir.path() + QStringLiteral("/data/Sorvin"); }
    QString storePath() const { return folder() + QStringLiteral("/Sorvin.store"); }

    ModelContainer &open()
    {
        m_container.reset();
        m_container = makeModelContainer(folder());
        return *m_container;
    }
    void close() { m_container.reset(); }
    ModelContext &context() { return m_container->mainContext(); }

    VirtualClock m_clock;
    QTemporaryDir m_dir;
    std::unique_ptr<ModelContainer> m_container;
};

}  // namespace sorvin::test
