/* Module registry: ordering, duplicates, capacity and the idle and refresh lookups. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module.h"

namespace {

// A hook takes no arguments, so these globals are how a test changes what it answers. SetUp sets
// both back to 1.
int g_idleA = 1;
int g_idleB = 1;
int idle_a() { return g_idleA; }
int idle_b() { return g_idleB; }
int refresh_seven() { return 7; }

/* The program's own modules register before main; each test works on an emptied table and puts them back. */
class ModuleRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModuleInfo* table = nullptr;
        int count = 0;
        ASSERT_EQ(qz_get_modules(&table, &count), 0);
        // The entries are copied first, because the table pointer leads into the registry itself,
        // where each removal moves the later entries down. Looping over the table directly would
        // skip some.
        saved_.assign(table, table + count);
        for (const ModuleInfo& m : saved_) qz_module_unregister(&m);
        g_idleA = g_idleB = 1;
    }
    void TearDown() override
    {
        ModuleInfo* table = nullptr;
        int count = 0;
        qz_get_modules(&table, &count);
        // What the test left is removed before the saved modules return. Otherwise a full table or
        // an equal name would make qz_module_register ignore one of them. The saved list is
        // already in priority order and equals keep their registration order, so the table comes
        // back as it was.
        std::vector<ModuleInfo> left(table, table + count);
        for (const ModuleInfo& m : left) qz_module_unregister(&m);
        for (const ModuleInfo& m : saved_) qz_module_register(&m);
    }
    static std::vector<std::string> names()
    {
        ModuleInfo* table = nullptr;
        int count = 0;
        qz_get_modules(&table, &count);
        std::vector<std::string> out;
        for (int i = 0; i < count; i++) out.push_back(table[i].name);
        return out;
    }
    std::vector<ModuleInfo> saved_;
};

// The two hooks always passed as null are ones these tests do not look up.
ModuleInfo mod(const char* name, uint8_t priority, md_hook isIdle = nullptr, md_hook refresh = nullptr)
{
    return ModuleInfo{name, priority, nullptr, nullptr, isIdle, refresh};
}

// Uses no fixture, so it sees the modules the program registered itself. It holds in any test
// order because the fixture puts them back.
TEST(ModuleRegistryProgram, HoldsBootConfigWorkInPriorityOrder)
{
    ModuleInfo* table = nullptr;
    int count = 0;
    ASSERT_EQ(qz_get_modules(&table, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(table[0].name, "boot");
    EXPECT_STREQ(table[1].name, "config");
    EXPECT_STREQ(table[2].name, "work");
}

TEST_F(ModuleRegistry, SortsByPriorityAndKeepsRegistrationOrderAmongEquals)
{
    // Registered out of order on purpose. config and config2 share a priority, so only their order
    // of registration can decide between them.
    ModuleInfo w = mod("work", MD_TYPE_WORK), c = mod("config", MD_TYPE_CONFIG), b = mod("boot", MD_TYPE_BOOT);
    ModuleInfo c2 = mod("config2", MD_TYPE_CONFIG), core = mod("core", MD_TYPE_CORE);
    for (const ModuleInfo* m : {&w, &c, &b, &c2, &core}) qz_module_register(m);
    EXPECT_EQ(names(), (std::vector<std::string>{"core", "boot", "config", "config2", "work"}));
}

TEST_F(ModuleRegistry, IgnoresDuplicatesByNameWithoutCaseNullAndUnnamed)
{
    // The second one differs in priority as well as case, yet the first entry stays: a duplicate
    // neither replaces nor moves it.
    ModuleInfo w = mod("work", MD_TYPE_WORK), W = mod("Work", MD_TYPE_BOOT), unnamed = mod(nullptr, 1),
               empty = mod("", 1);
    qz_module_register(&w);
    qz_module_register(&W);
    qz_module_register(&unnamed);
    qz_module_register(&empty);
    qz_module_register(nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"work"}));
}

TEST_F(ModuleRegistry, IgnoresANinthModule)
{
    // With one priority for all, the table follows registration order, so m8 at the end shows that
    // the ninth was turned away and did not push out an earlier one.
    static const char* kNames[] = {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"};
    std::vector<ModuleInfo> mods;
    for (const char* n : kNames) mods.push_back(mod(n, 1));
    for (const ModuleInfo& m : mods) qz_module_register(&m);
    std::vector<std::string> got = names();
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got.back(), "m8");
}

TEST_F(ModuleRegistry, UnregisterClosesTheGap)
{
    ModuleInfo a = mod("a", 1), b = mod("b", 2), c = mod("c", 3);
    for (const ModuleInfo* m : {&a, &b, &c}) qz_module_register(m);
    // Removal goes by name without regard to case; the priority of 9 does not match the entry's 2
    // and does not matter.
    ModuleInfo byName = mod("B", 9);
    qz_module_unregister(&byName);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(ModuleRegistry, IdleAndRefreshLookups)
{
    EXPECT_EQ(qz_module_all_is_idle(), 1) << "an empty table is idle";
    // The third module has no idle hook and must not keep the whole from being idle.
    ModuleInfo a = mod("a", 1, idle_a, refresh_seven), b = mod("b", 2, idle_b), n = mod("noidle", 3);
    for (const ModuleInfo* m : {&a, &b, &n}) qz_module_register(m);

    EXPECT_EQ(qz_module_all_is_idle(), 1);
    // One busy module is enough to make the whole busy, while a's own answer stays 1.
    g_idleB = 0;
    EXPECT_EQ(qz_module_all_is_idle(), 0);
    EXPECT_EQ(qz_module_is_idle("B"), 0);
    EXPECT_EQ(qz_module_is_idle("a"), 1);
    // -1 sets an unknown name apart from a busy module's 0. For a refresh, -1 covers both an
    // unknown name and a missing hook, so a caller cannot tell those two apart.
    EXPECT_EQ(qz_module_is_idle("missing"), -1);
    EXPECT_EQ(qz_module_refresh("A"), 7);
    EXPECT_EQ(qz_module_refresh("b"), -1) << "no refresh hook";
    EXPECT_EQ(qz_module_refresh("missing"), -1);
}

TEST(ModuleRegistryProgram, GetModulesRefusesNullPointers)
{
    ModuleInfo* table = nullptr;
    int count = 0;
    EXPECT_EQ(qz_get_modules(nullptr, &count), -1);
    EXPECT_EQ(qz_get_modules(&table, nullptr), -1);
}

}  // namespace
