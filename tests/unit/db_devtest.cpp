// SQLite access layer: statements, bound values, columns, result-code rules and the failure hook.
// Runs inside the device sandbox (the hook's control file lives in /sim).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "db_test_hook.h"
#include "sql_db.h"

namespace {

// Exercises the SQLite wrapper against real database files in /tmp and checks both its normal
// results and its failure rules. The fixture gives each of its tests a fresh database with one
// table t, and removes the files and any injected failures afterwards. Failures are injected per
// path, either by a call or through a control file that a statement picks up, so the tests count
// statements exactly. Tests that need a damaged file, a special file or no database at all stand
// outside the fixture. The paths are fixed, so two runs at once in the same sandbox would disturb
// each other.
const char DB_PATH[] = "/tmp/layer.db";
const char OTHER_PATH[] = "/tmp/other.db";

// Base of the tests that need an open database. Injected failures belong to a path and not to a
// handle, so both SetUp and TearDown clear them; one left over would hit the first statements of
// the next test.
class SqlLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct stat st;
        // Checked before anything else, because the control file is written under /sim and cannot
        // work without that directory.
        ASSERT_TRUE(stat("/sim", &st) == 0 && S_ISDIR(st.st_mode)) << "run inside the device sandbox (sim/devbox)";
        sql_test_fail_clear();
        unlink(DB_PATH);
        unlink(OTHER_PATH);
        // A control file left by an aborted run would otherwise be picked up by a statement of
        // this test.
        unlink(SQL_FAIL_FILE);
        ASSERT_EQ(0, sql_open(DB_PATH, &db));
        ASSERT_NE(nullptr, db);
        ASSERT_EQ(0, sql_excute(db, "create table t(n INTEGER, big INTEGER, s TEXT, b BLOB);"));
    }
    void TearDown() override
    {
        sql_close(db);
        sql_test_fail_clear();
        unlink(DB_PATH);
        unlink(OTHER_PATH);
        unlink(SQL_FAIL_FILE);
    }

    /* Inserts one row through bound parameters. */
    void insert(int n, int64_t big, const char* s, const void* blob, int blobSize)
    {
        // ASSERT_EQ in a helper returns from the helper only; the calling test goes on and fails
        // at its own checks. Parameters are numbered from 1 here, while the column readers count
        // from 0.
        HSQLSTMT stmt = nullptr;
        ASSERT_EQ(0, sql_prepare(db, "insert into t(n, big, s, b) values(?, ?, ?, ?);", &stmt));
        EXPECT_EQ(0, sql_bind_int(stmt, 1, n));
        EXPECT_EQ(0, sql_bind_int64(stmt, 2, big));
        EXPECT_EQ(0, sql_bind_text(stmt, 3, s));
        EXPECT_EQ(0, sql_bind_blob(stmt, 4, blob, blobSize));
        EXPECT_EQ(SQL_DONE, sql_stmt_step(stmt));
        sql_stmt_free(stmt);
    }

    // Starts as null because googletest runs TearDown even after a fatal failure in SetUp.
    HSQLITE db = nullptr;
};

TEST_F(SqlLayer, BoundValuesComeBackThroughTheColumns)
{
    // Holds both kinds of quote and a closing bracket, so it would break out of the statement if
    // it were pasted into the SQL text. Its first four characters also serve the cutting check
    // below.
    const char hostile[] = "it's \"quoted\", '); DROP TABLE t; --";
    insert(-7, 5000000000LL, hostile, nullptr, 0);
    insert(42, 1, nullptr, nullptr, 0);

    HSQLSTMT stmt = nullptr;
    ASSERT_EQ(0, sql_prepare(db, "select n, big, s, b from t order by rowid;", &stmt));
    ASSERT_EQ(SQL_ROW, sql_stmt_step(stmt));
    int n = 0;
    EXPECT_EQ(0, sql_column_int(stmt, 0, &n));
    EXPECT_EQ(-7, n);
    EXPECT_EQ(0, sql_column_int(stmt, 1, &n));
    // 5000000000 - 4294967296 = 705032704, which is the value expected in n.
    EXPECT_EQ((int)(uint32_t)(5000000000LL & 0xffffffff), n) << "an int column gives the low 32 bits";
    char text[64];
    EXPECT_EQ(0, sql_column_text(stmt, 2, text, sizeof(text)));
    EXPECT_STREQ(hostile, text) << "a bound text is stored as it was given";
    // Room for four characters and the terminator.
    char small[5];
    EXPECT_EQ(0, sql_column_text(stmt, 2, small, sizeof(small)));
    EXPECT_STREQ("it's", small) << "cut to size - 1 characters and terminated";

    ASSERT_EQ(SQL_ROW, sql_stmt_step(stmt));
    EXPECT_EQ(-1, sql_column_text(stmt, 2, text, sizeof(text))) << "NULL text";
    // The buffer still held the first row's text, so this shows that a NULL column empties it as
    // well as returning -1.
    EXPECT_STREQ("", text);
    EXPECT_EQ(-1, sql_column_int(stmt, 3, &n)) << "NULL blob read as int";
    EXPECT_EQ(-1, sql_column_int(stmt, 9, &n)) << "no such column";
    EXPECT_EQ(SQL_DONE, sql_stmt_step(stmt));
    sql_stmt_free(stmt);

    HSQLSTMT count = nullptr;
    ASSERT_EQ(0, sql_prepare(db, "select count(*) from t;", &count));
    ASSERT_EQ(SQL_ROW, sql_stmt_step(count));
    EXPECT_EQ(0, sql_column_int(count, 0, &n));
    // Two rows also mean that the table is still there.
    EXPECT_EQ(2, n) << "the hostile text did not change the statement";
    sql_stmt_free(count);
}

TEST_F(SqlLayer, BlobRoundTripKeepsEveryByteAndCutsToSize)
{
    unsigned char info[32] = {0};
    info[0] = 0xe7;
    info[1] = 0x03;
    info[2] = 2;
    info[31] = 0xff; /* zero bytes in between must survive */
    insert(1, 0, "a", info, sizeof(info));
    insert(2, 0, "b", nullptr, 0);

    HSQLSTMT stmt = nullptr;
    ASSERT_EQ(0, sql_prepare(db, "select b from t order by n;", &stmt));
    ASSERT_EQ(SQL_ROW, sql_stmt_step(stmt));
    unsigned char out[40];
    // A known filler makes a write beyond the 32 bytes of the blob visible at out[32].
    memset(out, 0xaa, sizeof(out));
    EXPECT_EQ(32, sql_column_blob(stmt, 0, out, sizeof(out)));
    EXPECT_EQ(0, memcmp(info, out, sizeof(info)));
    EXPECT_EQ(0xaa, out[32]) << "nothing written past the blob";
    unsigned char part[4];
    // The result is the number of bytes copied, not the stored size of 32, so a caller cannot see
    // from it that the blob was cut.
    EXPECT_EQ(4, sql_column_blob(stmt, 0, part, sizeof(part)));
    EXPECT_EQ(0, memcmp(info, part, sizeof(part)));
    EXPECT_EQ(-1, sql_column_blob(stmt, 1, out, sizeof(out))) << "no such column";

    ASSERT_EQ(SQL_ROW, sql_stmt_step(stmt));
    // Zero for NULL differs from the -1 for a missing column.
    EXPECT_EQ(0, sql_column_blob(stmt, 0, out, sizeof(out))) << "a NULL blob copies nothing";
    sql_stmt_free(stmt);
}

// Row callback: arg is a vector of strings that receives "column=value" for the first column. From
// the second row on it returns 1, which makes SQLite stop the statement; queries expected to run
// to the end must therefore give fewer than two rows.
int collect_rows(void* arg, int argc, char** argv, char** cols)
{
    auto* rows = static_cast<std::vector<std::string>*>(arg);
    rows->push_back(std::string(cols[0]) + "=" + (argv[0] ? argv[0] : "NULL"));
    return rows->size() >= 2 ? 1 : 0;
}

TEST_F(SqlLayer, CallbackSeesEachRowAndCanStopTheStatement)
{
    // Three rows, so that the stop after the second leaves one that must not show up in the
    // result.
    for (int i = 1; i <= 3; i++) insert(i, 0, "x", nullptr, 0);
    std::vector<std::string> rows;
    EXPECT_EQ(4 /* SQLITE_ABORT */, sql_execute_callback(db, "select n from t order by n;", collect_rows, &rows));
    EXPECT_EQ((std::vector<std::string>{"n=1", "n=2"}), rows);
}

TEST_F(SqlLayer, FailedPrepareLeavesNoStatement)
{
    // Starts as a non-null value that is never used as a statement, so the null check below proves
    // that sql_prepare cleared it.
    HSQLSTMT stmt = reinterpret_cast<HSQLSTMT>(this);
    EXPECT_EQ(SQL_ERROR, sql_prepare(db, "selec nothing;", &stmt));
    EXPECT_EQ(nullptr, stmt);
    EXPECT_EQ(0, sql_stmt_free(stmt));
    // Well-formed SQL this time; it fails because the table does not exist.
    EXPECT_NE(0, sql_excute(db, "insert into missing values(1);"));
}

// An extended code keeps its primary code in the low byte: 267 = 256 + 11 counts as corrupt, while
// 266 = 256 + 10 is an I/O error and comes back whole. Since -1 means "damaged", an input of -1
// has to be turned into something else.
TEST(SqlResultCode, Table)
{
    struct Case {
        int code;
        int expected;
    } cases[] = {
        {0, 0},       {100, 0},  {101, 0},         /* success */
        {11, -1},     {26, -1},                    /* damaged file */
        {267, -1},                                 /* SQLITE_CORRUPT_VTAB, an extended corrupt code */
        {1, 1},       {5, 5},    {8, 8}, {13, 13}, /* other failures keep their code */
        {266, 266},                                /* SQLITE_IOERR_READ */
        {-1, 1},                                   /* not a result code: some failure, never "damaged" */
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, sql_check_result_code(c.code)) << "code " << c.code;
}

// Does without the fixture, which would already have made a valid database at this path.
TEST(SqlDamage, GarbageFileIsNotADatabase)
{
    unlink(DB_PATH);
    FILE* f = fopen(DB_PATH, "w");
    ASSERT_NE(nullptr, f);
    // Long enough to hold a full database header, but without the signature SQLite looks for.
    for (int i = 0; i < 4096; i++) fputc('G', f);
    fclose(f);
    HSQLITE db = nullptr;
    ASSERT_EQ(0, sql_open(DB_PATH, &db)) << "the file is only read by the first statement";
    HSQLSTMT stmt = nullptr;
    int rc = sql_prepare(db, "select count(*) from sqlite_master;", &stmt);
    EXPECT_EQ(SQL_NOTADB, rc);
    EXPECT_EQ(-1, sql_check_result_code(rc));
    sql_stmt_free(stmt);
    EXPECT_EQ(SQL_NOTADB, sql_excute(db, "create table if not exists t(n);"));
    sql_close(db);
    unlink(DB_PATH);
}

TEST_F(SqlLayer, InjectedFailuresHitTheNextStatementsOfThatPathOnly)
{
    HSQLITE other = nullptr;
    ASSERT_EQ(0, sql_open(OTHER_PATH, &other));
    // The three failures are used up by the prepare, the insert and, after the reopen, the
    // callback query. The statement on the other database must not take one of them.
    ASSERT_EQ(0, sql_test_fail_next(DB_PATH, SQL_CORRUPT, 3));

    EXPECT_EQ(0, sql_excute(other, "create table u(n);")) << "another database is not touched";
    HSQLSTMT stmt = nullptr;
    EXPECT_EQ(SQL_CORRUPT, sql_prepare(db, "select * from t;", &stmt));
    EXPECT_EQ(nullptr, stmt);
    EXPECT_EQ(SQL_CORRUPT, sql_excute(db, "insert into t(n) values(1);"));

    /* The failure belongs to the path: it outlives a close and reopen. */
    sql_close(db);
    // Stored in the fixture's handle, so TearDown closes the new connection.
    ASSERT_EQ(0, sql_open(DB_PATH, &db));
    // The null argument is fine only because no row reaches collect_rows, which would dereference
    // it.
    EXPECT_EQ(SQL_CORRUPT, sql_execute_callback(db, "select * from t;", collect_rows, nullptr));
    EXPECT_EQ(0, sql_excute(db, "insert into t(n) values(2);")) << "three failures, then statements run again";

    ASSERT_EQ(0, sql_test_fail_next(DB_PATH, SQL_FULL, 5));
    // Replaces the five pending failures with none; without this the insert below would fail with
    // SQL_FULL.
    ASSERT_EQ(0, sql_test_fail_next(DB_PATH, SQL_FULL, 0));
    EXPECT_EQ(0, sql_excute(db, "insert into t(n) values(3);")) << "count 0 cancels";
    EXPECT_EQ(-1, sql_test_fail_next(nullptr, SQL_CORRUPT, 1));
    EXPECT_EQ(-1, sql_test_fail_next(DB_PATH, 0, 1)) << "a failure needs a code";
    sql_close(other);
}

TEST_F(SqlLayer, ControlFileInjectsIntoARunningProgram)
{
    // Written under another name and then renamed, so the hook can never read a half-written
    // control file.
    FILE* f = fopen("/sim/db_fail.tmp", "w");
    ASSERT_NE(nullptr, f);
    // Each line gives path, result code and count: one code 11 for the first database and two code
    // 13 for the other. The middle line must be skipped without ending the read.
    fprintf(f, "%s 11 1\nnonsense\n%s 13 2\n", DB_PATH, OTHER_PATH);
    fclose(f);
    ASSERT_EQ(0, rename("/sim/db_fail.tmp", SQL_FAIL_FILE));

    EXPECT_EQ(SQL_CORRUPT, sql_excute(db, "insert into t(n) values(1);"));
    struct stat st;
    EXPECT_NE(0, stat(SQL_FAIL_FILE, &st)) << "the control file is taken once";
    // The single failure is spent and the file is gone, so statements run again.
    EXPECT_EQ(0, sql_excute(db, "insert into t(n) values(2);"));

    HSQLITE other = nullptr;
    ASSERT_EQ(0, sql_open(OTHER_PATH, &other));
    // This entry was read together with the first one, before this database was opened, and was
    // kept for its path until now.
    EXPECT_EQ(SQL_FULL, sql_excute(other, "create table u(n);")) << "later lines are read too";
    EXPECT_EQ(SQL_FULL, sql_excute(other, "create table u(n);"));
    EXPECT_EQ(0, sql_excute(other, "create table u(n);"));
    sql_close(other);
}

TEST_F(SqlLayer, TheSchemaOfADatabaseCannotBeRewrittenByItsStatements)
{
    /* A database from a card may try to change what its own tables are. */
    ASSERT_EQ(0, sql_excute(db, "create table s(n)"));
    // Both statements go in one call, and it is enough that the call as a whole fails; the query
    // below shows whether the schema text changed.
    EXPECT_NE(0, sql_excute(db, "PRAGMA writable_schema=ON; "
                                "update sqlite_master set sql='create table s(n, m)' where name='s';"));
    std::vector<std::string> sqls;
    ASSERT_EQ(0, sql_execute_callback(db, "select sql from sqlite_master where name='s';", collect_rows, &sqls));
    ASSERT_EQ(1u, sqls.size());
    // SQLite stores its own upper-case CREATE TABLE in front of the name, so the untouched text
    // differs from the update's in more than the added column.
    EXPECT_EQ("sql=CREATE TABLE s(n)", sqls[0]) << "the schema was rewritten";
}

// A pipe and a symbolic link are both refused, the link even though it leads to a plain file.
TEST(SqlOpen, OnlyAPlainFileIsOpened)
{
    const char fifo[] = "/tmp/fifo.db", link[] = "/tmp/link.db", target[] = "/tmp/target";
    unlink(fifo);
    unlink(link);
    unlink(target);
    ASSERT_EQ(0, mkfifo(fifo, 0644));
    FILE* f = fopen(target, "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    ASSERT_EQ(0, symlink(target, link));
    for (const char* path : {fifo, link}) {
        // A non-null start value shows that a refused open sets the handle to null.
        HSQLITE h = reinterpret_cast<HSQLITE>(1);
        EXPECT_EQ(SQL_CANTOPEN, sql_open(path, &h)) << path;
        EXPECT_EQ(nullptr, h) << path;
    }
    struct stat st;
    ASSERT_EQ(0, stat(target, &st));
    EXPECT_EQ(0, st.st_size) << "a database was made through the link";
    unlink(fifo);
    unlink(link);
    unlink(target);
}

}  // namespace
