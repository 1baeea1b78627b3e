#include "platform/properties.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class PropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harlow::props::clear_all();
    ::unsetenv("HARLOW_PROP_vexa_test_key");
  }
  void TearDown() override { SetUp(); }
};

// Reads `key` into a buffer whose tail is painted, so a write past the limit shows.
std::string get(const char* key, const char* def, int* length) {
  char buf[PROPERTY_VALUE_MAX + 8];
  std::memset(buf, 0x5a, sizeof(buf));
  *length = property_get(key, buf, def);
  for (size_t i = PROPERTY_VALUE_MAX; i < sizeof(buf); ++i) EXPECT_EQ(buf[i], 0x5a) << i;
  return std::string(buf);
}

TEST_F(PropertiesTest, SetterThenEnvironmentThenDefault) {
  struct source_case {
    const char* name;
    const char* set_value;  // null: nothing set
    const char* env_value;  // null: not in the environment
    const char* def;
    std::string expected;
  };
  const source_case cases[] = {
      {"default", nullptr, nullptr, "dflt", "dflt"},
      {"null default", nullptr, nullptr, nullptr, ""},
      {"environment", nullptr, "from-env", "dflt", "from-env"},
      {"setter", "from-set", nullptr, "dflt", "from-set"},
      {"setter over environment", "from-set", "from-env", "dflt", "from-set"},
      {"empty value is a value", "", nullptr, "dflt", ""},
  };
  for (const source_case& c : cases) {
    SCOPED_TRACE(c.name);
    harlow::props::clear_all();
    if (c.set_value) harlow::props::set("vexa.test.key", c.set_value);
    if (c.env_value) {
      ::setenv("HARLOW_PROP_vexa_test_key", c.env_value, 1);
    } else {
      ::unsetenv("HARLOW_PROP_vexa_test_key");
    }
    int n = -1;
    EXPECT_EQ(get("vexa.test.key", c.def, &n), c.expected);
    EXPECT_EQ(n, static_cast<int>(c.expected.size()));
  }
}

TEST_F(PropertiesTest, LongValuesAreCutToTheLimit) {
  std::string long_value(200, 'v');
  for (const char* source : {"setter", "environment", "default"}) {
    SCOPED_TRACE(source);
    harlow::props::clear_all();
    ::unsetenv("HARLOW_PROP_vexa_test_key");
    const char* def = "short";
    if (std::strcmp(source, "setter") == 0) harlow::props::set("vexa.test.key", long_value.c_str());
    if (std::strcmp(source, "environment") == 0)
      ::setenv("HARLOW_PROP_vexa_test_key", long_value.c_str(), 1);
    if (std::strcmp(source, "default") == 0) def = long_value.c_str();
    int n = -1;
    EXPECT_EQ(get("vexa.test.key", def, &n), std::string(PROPERTY_VALUE_MAX - 1, 'v'));
    EXPECT_EQ(n, PROPERTY_VALUE_MAX - 1);
  }
}

TEST_F(PropertiesTest, NullValueRemovesASetting) {
  harlow::props::set("vexa.test.key", "1");
  harlow::props::set("vexa.test.key", nullptr);
  int n = -1;
  EXPECT_EQ(get("vexa.test.key", "0", &n), "0");
  EXPECT_EQ(n, 1);
}

}  // namespace
