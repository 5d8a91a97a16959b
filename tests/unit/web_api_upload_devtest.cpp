/* The upload stream fed as the web server feeds it (header, body pieces, end or a broken-off connection):
 * firmware images kept byte for byte with the burn armed, or refused with no /tmp/KXImage left and the
 * pipeline resumed; credentials, one upload at a time, sizes refused before they are written; TLS files
 * replaced only whole; configuration documents imported or refused; the configuration download and the
 * event-log export framed to the byte. Runs inside the device sandbox with the factory files and a
 * pseudo-terminal MCU. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "av_file.h"
#include "fun_iav.h"
#include "fun_ini.h"
#include "fun_log.h"
#include "fun_sys.h"
#include "mcu_peer.h"
#include "web_api_fake.h"
#include "web_api_upload.h"

namespace {

// The pair send() logs in with unless a test passes another one. The credentials test uses two
// pairs that each differ from it in just one half, so both the name and the password have to be
// compared.
const char kCreds[] = "admin:admin123";
// Not 0, because web_upload_owner() gives 0 when no upload is under way. Tests that need a second
// connection use kConn + 1.
const uint64_t kConn = 7;

bool exists(const char* path) { return access(path, F_OK) == 0; }

// The result of the read is dropped, so a failed read is not reported here. A caller that depends
// on the file being there has to check that itself.
std::string read_text(const char* path)
{
    std::string text;
    av_read_file(path, &text);
    return text;
}

// Returns void because ASSERT_NE needs it. A failed assertion leaves this helper but not the
// calling test, which goes on without the file.
void write_text(const char* path, const std::string& text)
{
    FILE* f = fopen(path, "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

/* A firmware image: the header text, then binary filler (NULs, ';' and '@' among it) up to size bytes. */
std::string image(const std::string& header, size_t size)
{
    std::string out = header;
    // 131 is odd, so the low byte takes each of the 256 values once in 256 steps, and i >> 9
    // changes the pattern from one 512-byte block to the next. Offset 0 gives 0 and offset 512
    // gives 1, so a lost or swapped piece shows in a comparison.
    for (size_t i = out.size(); i < size; i++) out.push_back((char)((i * 131) ^ (i >> 9)));
    return out.substr(0, size);
}

// The day 260501 lies after 260420, the day the verdict table below still finds acceptable with
// the downgrade limit on, so this header passes with the limit on or off.
const char kGoodHeader[] = "@Magic:Tarvosin;\n@BuildTime:260501120000;\n";

/* An HTTP reply taken apart; framed is false unless the body is exactly Content-Length bytes. */
struct Reply {
    int status = 0;
    std::string head, body;
    bool framed = false;
    explicit Reply(const std::string& bytes)
    {
        // Without a blank line or a status line the members keep their defaults: status 0, empty
        // texts and framed false. A broken reply therefore fails the checks of the caller instead
        // of stopping the test here.
        size_t end = bytes.find("\r\n\r\n");
        if (end == std::string::npos || sscanf(bytes.c_str(), "HTTP/1.1 %d", &status) != 1) return;
        head = bytes.substr(0, end);
        body = bytes.substr(end + 4);
        // The match is case-sensitive, and 16 is the length of the searched text with its space.
        // stoul stops at the line end after the digits.
        size_t at = head.find("Content-Length: ");
        framed = at != std::string::npos && std::stoul(head.substr(at + 16)) == body.size();
    }
};

// Brings up the MCU peer, the log and the settings for each test and takes them down in reverse
// order. The tests call the upload functions directly, with no socket, so they decide where a body
// is cut and when it breaks off.
class Upload : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The download test expects this address in its file name with the colons left out:
        // config_AABBCCDDEE0F.json.
        write_text("/sim/fw_env", "macaddr=AA:BB:CC:DD:EE:0F\n");
        web_api_set_source(nullptr);
        web_auth_lock_reset();
        ASSERT_TRUE(mcu_.start());
        ASSERT_EQ(fun_log_init(), 0);
        ASSERT_EQ(fun_ini_init(), 0);
        // A global that outlives the fixture. The TLS test expects 1 after a finished upload and 0
        // after a broken-off one, so a value left by an earlier test would spoil it.
        g_uploadCaFlag = 0;
        // The result is dropped. From here on mcu_.types() should hold nothing but what the test's
        // own upload causes, as several tests compare it exactly.
        mcu_.frames();
    }
    void TearDown() override
    {
        // An assertion that fails in the middle of an upload leaves it under way. It is ended
        // here, while the settings and the log are still up, so that the next test does not find
        // the upload taken.
        web_upload_abort(web_upload_owner());
        fun_ini_deinit();
        fun_log_deinit();
        mcu_.stop();
    }

    /* One whole upload in pieces of the given sizes (the last one repeats), as the server feeds it: a refusal
     * is answered with its page. The reply. */
    std::string send(const char* path, const std::string& body, std::vector<size_t> pieces = {4096},
                     const char* creds = kCreds, uint64_t conn = kConn, int64_t declared = -2)
    {
        // Null credentials leave the header out altogether, which is a different case from sending
        // wrong ones.
        Request req("POST", path);
        if (creds) req.auth(creds);
        std::string reply;
        // -2 stands for "declare the real size", because -1 already has a meaning for
        // web_upload_begin: a body of unknown length.
        int status = web_upload_begin(conn, req.view(), declared == -2 ? (int64_t)body.size() : declared);
        size_t at = 0, i = 0;
        while (status == 0 && at < body.size()) {
            // With {700, 9000} a body of 20000 bytes goes as 700, 9000, 9000 and 1300. The list
            // must not be empty, since size() - 1 would wrap, and its last size must not be 0,
            // since the loop would never advance.
            size_t n = std::min(pieces[std::min(i++, pieces.size() - 1)], body.size() - at);
            status = web_upload_chunk(conn, body.data() + at, n);
            at += n;
        }
        // A status other than 0 from the begin or from a piece is final: no more pieces are sent,
        // web_upload_end is not called, and the page for that status becomes the reply.
        if (status != 0)
            web_http_page(status, &reply);
        else
            EXPECT_EQ(web_upload_end(conn, &reply), 0);
        return reply;
    }

    McuPeer mcu_;
};

/* ---- Firmware images --------------------------------------------------------------------------------------- */

TEST_F(Upload, AGoodImageIsKeptByteForByteAndArmsTheBurn)
{
    // The first piece is a single byte, so the header is split right after its '@' and can only be
    // recognised once pieces are joined. After the first four sizes, pieces of 3000 bytes carry
    // the rest.
    std::string body = image(kGoodHeader, 2 * 1024 * 1024);
    Reply reply(send("/upload/image", body, {1, 600, 1500, 65536, 3000}));
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.framed);
    EXPECT_EQ(reply.body, "{\"code\":0,\"result\":\"OK\"}\n");
    // Compared inside EXPECT_TRUE so that a mismatch does not print two binary texts of 2 MiB.
    EXPECT_TRUE(read_text(WEB_UPLOAD_IMAGE_FILE) == body) << "the image as sent";
    EXPECT_EQ(mcu_.types(), std::vector<int>{TF_REQ_UPGRADE_READY}) << "the MCU is told once";
    EXPECT_TRUE(exists(SYS_REBOOT_FLAG_FILE));
    EXPECT_TRUE(fun_sys_is_shutdown()) << "the run ends for the burn";
    EXPECT_EQ(fun_get_iav_status(), 1) << "the pipeline stays paused";
    EXPECT_EQ(web_upload_owner(), 0u);

    fun_sys_check_upgrade();
    EXPECT_NE(read_text("/sim/ota.log").find("burn /tmp/KXImage size=2097152"), std::string::npos)
        << read_text("/sim/ota.log");
}

TEST_F(Upload, ImageVerdicts)
{
    // The two 260419 rows differ only in the limit, and the 260420000000 row shows that the time
    // of day does not count against an image. The rows of 600 and 2000 bytes enclose the least
    // length that is judged, and the last row puts a good header at offset 5000, where it is no
    // longer looked for.
    const struct {
        const char* name;
        std::string body;
        int limit;
        int status;
        const char* text; /* body start; null: the 500 page */
        bool kept;
    } cases[] = {
        {"no magic", image("@Magic:Tarvosln;\n@BuildTime:260501;\n", 300000), 1, 500, nullptr, false},
        {"one day older, limit on", image("@Magic:Tarvosin;\n@BuildTime:260419235959;\n", 300000), 1, 200,
         "{\"code\":-3,\"result\":\"There are downgrade restrictions\"}\n", false},
        {"one day older, limit off", image("@Magic:Tarvosin;\n@BuildTime:260419235959;\n", 300000), 0, 200,
         "{\"code\":0,\"result\":\"OK\"}\n", true},
        {"same day", image("@Magic:Tarvosin;\n@BuildTime:260420000000;\n", 300000), 1, 200,
         "{\"code\":0,\"result\":\"OK\"}\n", true},
        {"no build time, limit on", image("@Magic:Tarvosin;\n", 300000), 1, 200,
         "{\"code\":-3,\"result\":\"There are downgrade restrictions\"}\n", false},
        {"shorter than the least a header is judged on", image(kGoodHeader, 600), 1, 500, nullptr, false},
        {"shorter than the window, judged at the end", image(kGoodHeader, 2000), 1, 200,
         "{\"code\":0,\"result\":\"OK\"}\n", true},
        {"magic beyond the window", image(std::string(5000, ' ') + kGoodHeader, 300000), 1, 500, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fun_ini_set_demotion_limit(c.limit);
        Reply reply(send("/upload/image", c.body, {700, 9000}));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_TRUE(reply.framed);
        // A refused downgrade is still status 200 with code -3 in its JSON, while an image that is
        // not recognised gets the fixed 500 page.
        if (c.text) {
            EXPECT_EQ(reply.body, c.text);
        } else {
            EXPECT_NE(reply.body.find("500 Server Error"), std::string::npos);
            EXPECT_EQ(reply.body.size(), 177u);
        }
        EXPECT_EQ(exists(WEB_UPLOAD_IMAGE_FILE), c.kept);
        EXPECT_EQ(fun_get_iav_status(), c.kept ? 1 : 0) << "paused only while the burn is armed";
        // An accepted image leaves its file and the paused pipeline behind. Both are undone by
        // hand, or a following refusal would seem to have left them.
        unlink(WEB_UPLOAD_IMAGE_FILE);
        fun_iav_resume();
    }
}

TEST_F(Upload, AnImageBrokenOffLeavesNothingAndResumesThePipeline)
{
    std::string body = image(kGoodHeader, 100000);
    Request req("POST", "/upload/image");
    req.auth(kCreds);
    ASSERT_EQ(web_upload_begin(kConn, req.view(), (int64_t)body.size()), 0);
    EXPECT_EQ(fun_get_iav_status(), 1) << "paused while the image comes";
    // Half of the declared 100000 bytes, so the abort below meets a file that exists but is not
    // complete.
    ASSERT_EQ(web_upload_chunk(kConn, body.data(), 50000), 0);
    EXPECT_TRUE(exists(WEB_UPLOAD_IMAGE_FILE));
    web_upload_abort(kConn);
    EXPECT_FALSE(exists(WEB_UPLOAD_IMAGE_FILE));
    EXPECT_EQ(fun_get_iav_status(), 0);
    EXPECT_EQ(web_upload_owner(), 0u);
    EXPECT_FALSE(exists(SYS_REBOOT_FLAG_FILE));

    // Comes from another connection number, so the abort must have released the upload for
    // everyone and not just for kConn.
    Reply again(send("/upload/image", body, {4096}, kCreds, kConn + 1));
    EXPECT_EQ(again.status, 200) << "the next upload is taken";
}

/* ---- Refused before the body ---------------------------------------------------------------------------------- */

TEST_F(Upload, WithoutTheWebUsersCredentialsNothingIsWritten)
{
    // The cast gives the three list entries one type. A bare nullptr has a type of its own and the
    // element type could not be deduced.
    for (const char* creds : {(const char*)nullptr, "admin:admin", "root:admin123"}) {
        Reply reply(send("/upload/image", image(kGoodHeader, 5000), {4096}, creds));
        EXPECT_EQ(reply.status, 401) << (creds ? creds : "none");
        EXPECT_EQ(reply.body.size(), 165u);
        Reply ca(send("/upload/ca", "PEM", {4096}, creds));
        EXPECT_EQ(ca.status, 401);
    }
    EXPECT_FALSE(exists(WEB_UPLOAD_IMAGE_FILE));
    EXPECT_FALSE(exists("/config/ca.pem"));
    EXPECT_EQ(fun_get_iav_status(), 0);
    EXPECT_TRUE(mcu_.types().empty()) << "the MCU hears of no upgrade";
}

TEST_F(Upload, OneUploadAtATime)
{
    std::string body = image(kGoodHeader, 20000);
    Request req("POST", "/upload/image");
    req.auth(kCreds);
    ASSERT_EQ(web_upload_begin(kConn, req.view(), (int64_t)body.size()), 0);
    // Exactly half of the body is written before the other connection interferes. The rest follows
    // from offset 10000, so a foreign byte in between would spoil the final comparison.
    ASSERT_EQ(web_upload_chunk(kConn, body.data(), 10000), 0);

    Reply second(send("/upload/ca", "PEM", {4096}, kCreds, kConn + 1));
    EXPECT_EQ(second.status, 500);
    EXPECT_FALSE(exists("/config/ca.pem")) << "the second upload writes nothing";
    EXPECT_EQ(web_upload_chunk(kConn + 1, "xx", 2), 500) << "nor do pieces of another connection";
    std::string reply;
    // Unlike web_upload_chunk, which returns the refusal as its status, the end returns 0 and puts
    // the 500 page into the reply.
    EXPECT_EQ(web_upload_end(kConn + 1, &reply), 0);
    EXPECT_EQ(Reply(reply).status, 500) << "another connection's end is no verdict";

    ASSERT_EQ(web_upload_chunk(kConn, body.data() + 10000, 10000), 0);
    // The string still holds the 500 page from above. Reply reads the status at the very start, so
    // 200 here also shows that the text was replaced and not appended to.
    ASSERT_EQ(web_upload_end(kConn, &reply), 0);
    EXPECT_EQ(Reply(reply).status, 200);
    EXPECT_TRUE(read_text(WEB_UPLOAD_IMAGE_FILE) == body) << "the first one is whole";
}

TEST_F(Upload, ABodyLargerThanItsTargetIsRefusedBeforeItIsWritten)
{
    Request req("POST", "/upload/image");
    req.auth(kCreds);
    // One byte over the limit is enough. The refusal comes from the declared length alone, before
    // a piece is sent, so there is no file to remove and no pause to undo.
    EXPECT_EQ(web_upload_begin(kConn, req.view(), (int64_t)WEB_UPLOAD_IMAGE_MAX + 1), 500);
    EXPECT_EQ(web_upload_begin(kConn, req.view(), (int64_t)1 << 50), 500) << "more than the file system holds";
    EXPECT_FALSE(exists(WEB_UPLOAD_IMAGE_FILE));
    EXPECT_EQ(fun_get_iav_status(), 0) << "the pipeline was never paused";
    EXPECT_TRUE(mcu_.types().empty());

    /* A body of unknown length is stopped once it passes the limit. */
    std::string doc(WEB_UPLOAD_CFG_MAX + 10, ' ');
    // With -1 the begin has nothing to compare, so the bytes have to be counted as they arrive.
    // The document is 10 bytes too long, which only the last piece brings to light.
    Reply cfg(send("/upload/cfg", doc, {65536}, kCreds, kConn, -1));
    EXPECT_EQ(cfg.status, 500);
    EXPECT_FALSE(exists(WEB_UPLOAD_CFG_FILE));
    EXPECT_FALSE(exists(WEB_UPLOAD_CFG_FILE ".part"));
    EXPECT_EQ(web_upload_owner(), 0u);
}

TEST_F(Upload, UploadPathsAreStreamedWhateverTheirSize)
{
    // The local name image hides the helper function image() for the length of this test.
    Request image("POST", "/upload/image"), other("POST", "/upload/other"), api("POST", "/api/sys");
    EXPECT_EQ(web_upload_match(image.view()), 1);
    EXPECT_EQ(web_upload_match(other.view()), 0);
    EXPECT_EQ(web_upload_match(api.view()), 0);

    Request sized("POST", "/upload/ca"), chunked("POST", "/upload/ca"), odd("POST", "/upload/ca");
    // Field names match without regard to case: this one is written in lower case and still gives
    // 1234.
    sized.header("content-length", "1234");
    chunked.header("Transfer-Encoding", "chunked");
    // A number with anything after it is not cut down to 12; it counts as unknown, like a chunked
    // body.
    odd.header("Content-Length", "12x");
    EXPECT_EQ(web_upload_declared_length(sized.view()), 1234);
    EXPECT_EQ(web_upload_declared_length(chunked.view()), -1);
    EXPECT_EQ(web_upload_declared_length(odd.view()), -1);
    EXPECT_EQ(web_upload_declared_length(image.view()), 0) << "no body";

    image.auth(kCreds);
    EXPECT_EQ(web_upload_begin(kConn, image.view(), 0), 400) << "an upload without a body";
    EXPECT_EQ(fun_get_iav_status(), 0);
    EXPECT_TRUE(mcu_.types().empty());
    Request bare("POST", "/upload/image");
    EXPECT_EQ(web_upload_begin(kConn, bare.view(), 0), 401) << "credentials first";
}

/* ---- TLS files and configuration documents --------------------------------------------------------------- */

TEST_F(Upload, TlsFilesAreReplacedOnlyWhole)
{
    write_text("/config/ca.pem", "old CA");
    // Pieces of 5 bytes spread the file over several writes, so each piece has to be added to the
    // ones before it.
    Reply reply(send("/upload/ca", "-----BEGIN CERTIFICATE-----\nnew\n", {5}));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(read_text("/config/ca.pem"), "-----BEGIN CERTIFICATE-----\nnew\n");
    EXPECT_EQ(g_uploadCaFlag.load(), 1) << "the MQTT client reconnects with the new file";

    // The upload above left the flag at 1. Without this reset the check after the abort could not
    // tell a new signal from the old one.
    g_uploadCaFlag = 0;
    Request req("POST", "/upload/key");
    req.auth(kCreds);
    write_text("/config/key.pem", "old key");
    // 100 bytes are declared and 6 arrive. The old key has to survive this, so the new bytes must
    // not go straight into key.pem.
    ASSERT_EQ(web_upload_begin(kConn, req.view(), 100), 0);
    ASSERT_EQ(web_upload_chunk(kConn, "half a", 6), 0);
    web_upload_abort(kConn);
    EXPECT_EQ(read_text("/config/key.pem"), "old key") << "a broken-off upload keeps the old key";
    EXPECT_FALSE(exists("/config/key.pem.part"));
    EXPECT_EQ(g_uploadCaFlag.load(), 0);

    Reply empty(send("/upload/cert", "", {4096}, kCreds, kConn, -1)); /* chunked, and no piece came */
    EXPECT_EQ(empty.status, 400);
    EXPECT_FALSE(exists("/config/cert.pem"));
}

TEST_F(Upload, AConfigurationDocumentIsImportedAtOnce)
{
    // Cut into pieces of 7 bytes, none of which is valid JSON alone, so the document can be parsed
    // only after its end.
    Reply ok(send("/upload/cfg", R"({"system": {"deviceName": "Uploaded"}})", {7}));
    EXPECT_EQ(ok.status, 200);
    EXPECT_STREQ(fun_ini_get_device_name(), "Uploaded");
    EXPECT_FALSE(exists(WEB_UPLOAD_CFG_FILE)) << "the document is not left behind";

    std::string before = read_text("/config/sys.conf");
    // The device name is valid and comes first; the limit of 90 after it is out of range.
    // Unchanged settings therefore show that the document is checked in full before any of it is
    // stored.
    Reply bad(send("/upload/cfg", R"({"system": {"deviceName": "Again"}, "capture": {"lowSpeedLimit": 90}})"));
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(bad.framed);
    EXPECT_EQ(bad.body, "{\"code\":-1,\"result\":\"capture.lowSpeedLimit: out of range (0 to 70)\"}\n");
    EXPECT_EQ(read_text("/config/sys.conf"), before) << "nothing of a refused document is stored";

    Reply junk(send("/upload/cfg", "not json"));
    EXPECT_EQ(junk.status, 400);
    EXPECT_EQ(junk.body.size(), 152u) << "the 400 page";
}

/* ---- Downloads ------------------------------------------------------------------------------------------------ */

TEST_F(Upload, TheConfigurationDownloadIsAnAttachmentFramedToTheByte)
{
    std::string bytes;
    ASSERT_EQ(handle_download(&bytes), 0);
    Reply reply(bytes);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.framed) << "nothing outside Content-Length";
    EXPECT_NE(reply.head.find("Content-Type: application/octet-stream"), std::string::npos);
    EXPECT_NE(reply.head.find("Content-Disposition: attachment; filename=\"config_AABBCCDDEE0F.json\""),
              std::string::npos)
        << reply.head;
    // A parse failure is recorded with EXPECT and the test goes on to cJSON_Delete, which accepts
    // null.
    cJSON* doc = cJSON_Parse(reply.body.c_str());
    EXPECT_NE(doc, nullptr);
    cJSON_Delete(doc);
}

TEST_F(Upload, TheEventLogExportIsFramedToTheByte)
{
    fun_log_record(MAIN_OP, SUB_OP_SYS, "%s", "marker record");
    std::string bytes;
    ASSERT_EQ(handle_log_export("", 0, &bytes), 0);
    Reply reply(bytes);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.framed);
    EXPECT_NE(reply.body.find("marker record"), std::string::npos);
    // bytes is used again on purpose: had the export been appended to the first one, the body
    // would be longer than the first Content-Length and framed would be false.
    ASSERT_EQ(handle_log_export(R"({"startTime": "2001-01-01 00:00:00"})", 37, &bytes), 0);
    EXPECT_TRUE(Reply(bytes).framed);
}

}  // namespace
