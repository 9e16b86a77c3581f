// Where credentials, region and endpoint come from: the environment and ~/.aws as AWS's tools read them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "s3/s3_settings.h"
#include "support/scoped_environment.h"
#include "support/test_environment.h"

namespace quenra::cdn::s3 {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class S3SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = quenra::test::makeTempFolder("aws-home");
        std::filesystem::create_directories(home_ / ".aws");
        std::ofstream(home_ / ".aws/credentials") << "[default]\naws_access_key_id = DEFAULTKEY\naws_secret_access_key = "
                                                     "defaultsecret\n\n# a comment\n[ops]\naws_access_key_id=OPSKEY\n"
                                                     "aws_secret_access_key=opssecret\naws_session_token = opstoken\n";
        std::ofstream(home_ / ".aws/config") << "[default]\nregion = eu-west-1\n[profile ops]\nregion = ap-south-1\n"
                                                "endpoint_url = https://s3.ops.example:8443/\n";
    }

    quenra::test::ScopedEnvironment clean() {
        return quenra::test::ScopedEnvironment{{"HOME", home_.c_str()},
                                               {"AWS_ACCESS_KEY_ID", nullptr},
                                               {"AWS_SECRET_ACCESS_KEY", nullptr},
                                               {"AWS_SESSION_TOKEN", nullptr},
                                               {"AWS_PROFILE", nullptr},
                                               {"AWS_REGION", nullptr},
                                               {"AWS_DEFAULT_REGION", nullptr},
                                               {"AWS_ENDPOINT_URL", nullptr},
                                               {"AWS_ENDPOINT_URL_S3", nullptr},
                                               {"AWS_CONFIG_FILE", nullptr},
                                               {"AWS_SHARED_CREDENTIALS_FILE", nullptr}};
    }

    std::filesystem::path home_;
};

TEST_F(S3SettingsTest, DefaultProfileGivesKeysRegionAndAwsEndpoint) {
    auto environment = clean();
    std::string error;
    const auto settings = resolveSettings("", "", error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->credentials.accessKeyId, "DEFAULTKEY");
    EXPECT_EQ(settings->credentials.secretAccessKey, "defaultsecret");
    EXPECT_EQ(settings->region, "eu-west-1");
    EXPECT_EQ(settings->endpoint, "https://s3.eu-west-1.amazonaws.com");
}

TEST_F(S3SettingsTest, NamedProfileReadsBothFilesAndTheCommandLineWins) {
    auto environment = clean();
    quenra::test::ScopedEnvironment profile{{"AWS_PROFILE", "ops"}};
    std::string error;
    auto settings = resolveSettings("", "", error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->credentials.accessKeyId, "OPSKEY");
    EXPECT_EQ(settings->credentials.sessionToken, "opstoken");
    EXPECT_EQ(settings->region, "ap-south-1");
    EXPECT_EQ(settings->endpoint, "https://s3.ops.example:8443");

    settings = resolveSettings("https://127.0.0.1:1234", "us-west-2", error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->endpoint, "https://127.0.0.1:1234");
    EXPECT_EQ(settings->region, "us-west-2");
}

TEST_F(S3SettingsTest, EnvironmentKeysAndEndpointWinOverTheProfile) {
    auto environment = clean();
    quenra::test::ScopedEnvironment keys{{"AWS_ACCESS_KEY_ID", "ENVKEY"},
                                         {"AWS_SECRET_ACCESS_KEY", "envsecret"},
                                         {"AWS_SESSION_TOKEN", "envtoken"},
                                         {"AWS_REGION", "ca-central-1"},
                                         {"AWS_ENDPOINT_URL", "http://127.0.0.1:8080/"}};
    std::string error;
    const auto settings = resolveSettings("", "", error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->credentials.accessKeyId, "ENVKEY");
    EXPECT_EQ(settings->credentials.sessionToken, "envtoken");
    EXPECT_EQ(settings->region, "ca-central-1");
    EXPECT_EQ(settings->endpoint, "http://127.0.0.1:8080");
}

TEST_F(S3SettingsTest, RefusalsNameTheCauseAndNeverTheSecret) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> environment;
        std::string endpoint;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"AWS_SECRET_ACCESS_KEY", "lonelysecret"}}, "", "must be set together"},
        {{{"AWS_PROFILE", "nobody"}}, "", "AWS_PROFILE names profile 'nobody'"},
        {{{"HOME", "/nonexistent"}}, "", "no S3 credentials"},
        {{}, "http://s3.example.com", "plain http"},
        {{}, "http://127.0.0.1.example.com", "plain http"},
        {{}, "ftp://127.0.0.1", "not an http(s) URL"},
        {{}, "https://s3.example.com/bucket", "without a path"},
        {{}, "http://127.0.0.1:8080/bucket", "without a path"},
    };
    for (const Case& c : cases) {
        auto environment = clean();
        std::vector<std::unique_ptr<quenra::test::ScopedEnvironment>> extra;
        for (const auto& [name, value] : c.environment) {
            extra.push_back(std::make_unique<quenra::test::ScopedEnvironment>(
                std::initializer_list<std::pair<const char*, const char*>>{{name, value}}));
        }
        std::string error;
        EXPECT_FALSE(resolveSettings(c.endpoint, "", error)) << c.expected;
        EXPECT_THAT(error, HasSubstr(c.expected));
        EXPECT_THAT(error, Not(HasSubstr("lonelysecret")));
        EXPECT_THAT(error, Not(HasSubstr("defaultsecret")));
    }
}

}  // namespace
}  // namespace quenra::cdn::s3
