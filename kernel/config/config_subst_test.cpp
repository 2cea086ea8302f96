// Reference substitution at the end of a load.
#include <stdlib.h>

#include "kernel/config/config_test_util.h"

namespace kalvo::test {
namespace {

// Loads short properties texts and checks how ${name} references in values are replaced: from
// another key, from the environment, or by nothing. The tests compare the stored values with the
// expected ones, and three of them also search the load log for lines put together by the small
// builders below. Those three capture standard output around the load, because environment lookups
// print there. The fixture gives each test a fresh manager and clears the environment variables
// afterwards.
constexpr const char kHome[] = "kalvo.virtualMachine.vm.public.home";
constexpr const char kPath[] = "kalvo.virtualMachine.trace.path";
constexpr const char kSymbol[] = "kalvo.virtualMachine.trace.symbol";
constexpr const char kVersion[] = "kalvo.config.version";

class Subst : public ConfigTest {
protected:
    void TearDown() override {
        // The environment outlives a test, so a variable that a test sets must be listed here or
        // later tests in the process will see it. Unsetting one that was not set does no harm.
        for (const char* name : {"KALVO_SUBST_A", "KALVO_SUBST_SELF", "KALVO_SUBST_PW"}) {
            unsetenv(name);
        }
        ConfigTest::TearDown();
    }
};

std::string line(const std::string& text) { return text + "\n"; }

// The text is matched literally, spelling included, so it has to follow the loader's message
// exactly. `name` is what stood between the braces, `key` the setting whose value held the
// reference.
std::string ogn(const std::string& name, const std::string& value, const std::string& key) {
    return line("Subst: Subtituting ${" + name + "} for " + value + " in " + key + " (OGN substition)");
}
std::string env(const std::string& name, const std::string& value, const std::string& key) {
    return line("Subst: Subtituting ${" + name + "} for " + value + " in " + key + " (Env substition)");
}
std::string none(const std::string& name, const std::string& key) {
    return line("Subst: Error - No valid substitution found for ${" + name + "} in " + key +
                ". Inserting empty string.");
}

struct Case {
    const char* title;
    std::string properties;
    std::string key;
    std::string value;        // the key's value after the load
    // Empty means that the load must write no "Subst:" line at all.
    std::string log;          // these lines follow each other in the load log
    std::string out;          // standard output of the load
};

TEST_F(Subst, ReferencesAreExpandedWithTheirLogLines) {
    setenv("KALVO_SUBST_A", "/env", 1);
    // Cases that leave this line out load a text without the home key. "empty key value" needs
    // that: the key is found with an empty value, logged, then reported as having no valid
    // substitution, so "[${...}]" ends as "[]".
    const std::string home = std::string(kHome) + "=/h\n";
    const Case cases[] = {
        {"key reference", home + kPath + "=${" + kHome + "}/trc\n", kPath, "/h/trc",
         ogn(kHome, "/h", kPath), ""},
        {"environment reference", std::string(kPath) + "=${KALVO_SUBST_A}/x\n", kPath, "/env/x",
         line("Error : Couldn't locate in config map  [ KALVO_SUBST_A ]") +
             env("KALVO_SUBST_A", "/env", kPath),
         "DBG: got env value /env\n"},
        {"number key", std::string(kPath) + "=a${kalvo.virtualMachine.trace.bufferSize}b\n",
         kPath, "ab",
         line("Error : Wrong access function used for   [ kalvo.virtualMachine.trace.bufferSize ]") +
             none("kalvo.virtualMachine.trace.bufferSize", kPath),
         ""},
        {"own key", std::string(kPath) + "=x${" + kPath + "}y\n", kPath, "xy", none(kPath, kPath),
         ""},
        {"brace before the reference", home + kPath + "=a}b${" + kHome + "}\n", kPath, "a}b/h",
         ogn(kHome, "/h", kPath), ""},
        {"two references", home + kPath + "=${" + kHome + "}-${" + kHome + "}\n", kPath, "/h-/h",
         ogn(kHome, "/h", kPath) + ogn(kHome, "/h", kPath), ""},
        {"no closing brace", std::string(kPath) + "=${" + kHome + "\n", kPath,
         std::string("${") + kHome, "", ""},
        {"empty key value", std::string(kPath) + "=[${" + kHome + "}]\n", kPath, "[]",
         ogn(kHome, "", kPath) + none(kHome, kPath), ""},
        {"indexed name", std::string(kPath) + "=${kalvo.virtualMachine.database.logical[0].name}\n",
         kPath, "", none("kalvo.virtualMachine.database.logical[0].name", kPath), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Without this, the value /h from an earlier case could still be there when "empty key
        // value" runs.
        releaseConfigManager();
        testing::internal::CaptureStdout();
        ASSERT_EQ(loadText(c.properties), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_STREQ(getConfigString(c.key.c_str()), c.value.c_str());
        EXPECT_NE(configLog().find(c.log), std::string::npos) << configLog();
        // An empty string is found in any log, so the search above proves nothing for these cases.
        if (c.log.empty()) {
            EXPECT_EQ(configLog().find("Subst:"), std::string::npos);
        }
        EXPECT_EQ(out, c.out);
    }
}

TEST_F(Subst, EarlierKeysAreSeenExpandedLaterKeysRaw) {
    // kalvo.config.version sorts before the trace keys: it sees trace.path unexpanded, whose
    // reference the next round then expands.
    ASSERT_EQ(loadText(std::string(kHome) + "=/h\n" + kPath + "=${" + kHome + "}/p\n" + kVersion +
                       "=${" + kPath + "}\n"),
              1);
    // Round one turns ${trace.path} into ${home}/p, round two turns that into /h/p.
    EXPECT_STREQ(getConfigString(kVersion), "/h/p");
    EXPECT_STREQ(getConfigString(kPath), "/h/p");
}

TEST_F(Subst, ChainsThatComeBackEndAtTheBound) {
    // trace.path -> trace.symbol -> vm.public.home -> trace.symbol -> ...; trace.path comes first.
    constexpr const char kCreated[] = "kalvo.config.created";
    // A variable that refers to itself gives back the same reference on every round, so it reaches
    // the bound without a chain of keys.
    setenv("KALVO_SUBST_SELF", "${KALVO_SUBST_SELF}", 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(loadText(std::string(kPath) + "=${" + kSymbol + "}\n" + kSymbol + "=${" + kHome +
                       "}\n" + kHome + "=${" + kSymbol + "}\n" + kCreated +
                       "=${KALVO_SUBST_SELF}\n"),
              1);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(getConfigString(kPath), "");
    EXPECT_STREQ(getConfigString(kCreated), "");
    const std::string log = configLog();
    // One hundred replacements are logged before the loop gives up. The pattern names the key, so
    // the lines of the other keys in the chain are not counted.
    EXPECT_EQ(countMatchingLines(log, "Subst: Subtituting .* in kalvo.virtualMachine.trace.path "), 100);
    EXPECT_EQ(countMatchingLines(log, "Subst: Error .* in kalvo.virtualMachine.trace.path\\."), 1);
    EXPECT_EQ(countMatchingLines(log, "Subst: Subtituting .* in kalvo.config.created "), 100);
    // The error names the reference left over at the bound. It is replaced by nothing, which is
    // why both values end empty.
    EXPECT_NE(log.find(none("KALVO_SUBST_SELF", kCreated)), std::string::npos);
}

TEST_F(Subst, SecretValuesAreMaskedInEveryLine) {
    setenv("KALVO_SUBST_PW", "s3cret", 1);
    // The home value contains the secret text too, so a leak through the connection string would
    // show up in the count at the end.
    const std::string props = std::string(kHome) + "=pw-s3cret\n" +
                              "kalvo.lexicon.dbPassword=${KALVO_SUBST_PW}\n"
                              "kalvo.lexicon.dbConnectionString=user/${" + kHome + "}@db\n";
    testing::internal::CaptureStdout();
    ASSERT_EQ(loadText(props), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // Masking concerns the log and the output; the stored values stay complete.
    EXPECT_STREQ(getConfigString("kalvo.lexicon.dbPassword"), "s3cret");
    EXPECT_STREQ(getConfigString("kalvo.lexicon.dbConnectionString"), "user/pw-s3cret@db");
    const std::string log = configLog();
    // The mask is eight stars for the six characters of s3cret and for the nine of pw-s3cret, so
    // it does not give away the length.
    EXPECT_NE(log.find(env("KALVO_SUBST_PW", "********", "kalvo.lexicon.dbPassword")),
              std::string::npos) << log;
    EXPECT_NE(log.find(ogn(kHome, "********", "kalvo.lexicon.dbConnectionString")),
              std::string::npos) << log;
    EXPECT_EQ(out, "DBG: got env value ********\n");
    // The home key itself is no secret: only its own accept line shows the text.
    EXPECT_EQ(countMatchingLines(log, "s3cret"), 1) << log;
}

}  // namespace
}  // namespace kalvo::test
