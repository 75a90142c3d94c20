#include "platform/checked_json.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/temp_dir.h"

namespace tavix {
namespace {

using testing::TempDir;

std::string nested(int depth, char open, char close, const std::string& core = "1") {
  return std::string(static_cast<std::size_t>(depth), open) + core + std::string(static_cast<std::size_t>(depth), close);
}

std::string deepObject(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += "{\"a\":";
  out += "1";
  out += std::string(static_cast<std::size_t>(depth), '}');
  return out;
}

TEST(CheckedJson, RefusesDepthPastTheLimitBeforeBuilding) {
  const int limit = CheckedJson::maxDepth;
  std::string wide = "[";
  for (int i = 0; i < 50000; ++i) wide += "[1],";
  wide += "[1]]";
  struct Case {
    std::string what, text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"arrays at the limit", nested(limit, '[', ']'), true},
      {"objects at the limit", deepObject(limit), true},
      {"arrays one past", nested(limit + 1, '[', ']'), false},
      {"objects one past", deepObject(limit + 1), false},
      {"arrays 100000 deep", nested(100000, '[', ']'), false},
      {"objects 60000 deep", deepObject(60000), false},
      {"deep and unterminated", std::string(100000, '['), false},
      {"wide is not deep", wide, true},
      {"brackets inside strings do not count",
       "[\"" + std::string(300, '[') + "\\\"" + std::string(300, '{') + "\", \"\\\\[\"]", true},
      {"deep after a string that ends in an escaped backslash",
       "[\"a\\\\\"," + nested(limit, '[', ']') + "]", false},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(CheckedJson::parse(c.text)) << c.what;
      EXPECT_NO_THROW(CheckedJson::parseOrdered(c.text)) << c.what;
      continue;
    }
    try {
      CheckedJson::parse(c.text);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const CheckedJson::OverLimit& e) {
      EXPECT_EQ(std::string(e.what()), "nested deeper than 256 levels") << c.what;
    }
    EXPECT_THROW(CheckedJson::parseOrdered(c.text), CheckedJson::OverLimit) << c.what;
  }
  EXPECT_EQ(CheckedJson::parseOrdered(R"({"b":1,"a":2})").dump(), R"({"b":1,"a":2})");
}

// The compact text is written without building the document: it must be
// what parsing and dumping gives, whatever the text holds, and be refused
// for the same reasons.
TEST(CheckedJson, CompactTextIsTheParsedDocumentDumped) {
  const std::string texts[] = {
      R"({"b":1,"a":{"d":[1,2,{"z":null,"y":true}],"c":false},"a2":[]})",
      R"({"k":1,"k":{"x":2},"j":0,"k":"the last of a key stands"})",
      R"([1, -0, -0.0, 1e5, 1E-7, 0.1, 3.0, 123456789012345678901234567890, 18446744073709551615,
          -9223372036854775808, 1.7976931348623157e308, 5e-324])",
      R"({"é":"caf\u00e9","\u0000":"\ud83d\ude00","\u007f":"\"quoted\" \\ \/ \b\f\n\r\t \u0001 \u001f","":""})",
      "  [ {} , [ ] , \"\" , { \"a\" : [ { } ] } ]  \n",
      nested(CheckedJson::maxDepth, '[', ']'),
      deepObject(CheckedJson::maxDepth),
      "\"a scalar\"",
      "12",
  };
  TempDir dir;
  std::string many = "{\"z\":[";  // read from a file in several pieces
  for (int i = 0; i < 20000; ++i) many += (i ? ",{\"b\":" : "{\"b\":") + std::to_string(i) + ",\"a\":\"\u00e9\"}";
  many += "],\"a\":0}";
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  all.push_back(many);
  for (const auto& text : all) {
    const std::string dumped = CheckedJson::parse(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(CheckedJson::compactText(text), dumped) << text.substr(0, 200);
    EXPECT_EQ(CheckedJson::compactFile(dir.write("doc.json", text)), dumped) << text.substr(0, 200);
  }
  EXPECT_THROW(CheckedJson::compactText(nested(CheckedJson::maxDepth + 1, '[', ']')), CheckedJson::OverLimit);
  EXPECT_THROW(CheckedJson::compactFile(dir.write("deep.json", nested(CheckedJson::maxDepth + 1, '[', ']'))),
               CheckedJson::OverLimit);
}

TEST(CheckedJson, BrokenTextIsRefusedButNotAsOverLimit) {
  const std::function<void(std::string_view)> readers[] = {
      [](std::string_view text) { CheckedJson::parse(text); },
      [](std::string_view text) { CheckedJson::compactText(text); },
  };
  for (const auto& read : readers) {
    for (const std::string text :
         {"{broken", "", "[1,]", "\"\xff\xfe\"", "{\"a\":\"\xc3\"}", "[1] trailing", "{\"a\" 1}"}) {
      try {
        read(text);
        ADD_FAILURE() << text << ": accepted";
      } catch (const CheckedJson::OverLimit&) {
        ADD_FAILURE() << text << ": reported as over a limit";
      } catch (const CheckedJson::Refused&) {
      }
    }
  }
  EXPECT_EQ(CheckedJson::parse("5"), 5) << "scalars are JSON too";
}

TEST(CheckedJson, ReadsOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  const std::string sparse = dir / "sparse.json";
  ASSERT_EQ(::truncate(dir.write("sparse.json", "").c_str(), 2LL << 30), 0);  // 2 GiB, no blocks
  const std::string fifo = dir / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("loop.json", (dir / "loop.json").c_str()), 0);
  dir.write("small.json", "[1]");

  EXPECT_EQ(CheckedJson::readFile(dir / "small.json"), "[1]");
  EXPECT_EQ(CheckedJson::readFile(dir / "small.json", 2), std::nullopt);
  EXPECT_THROW(CheckedJson::readFileOrThrow(sparse), CheckedJson::OverLimit);
  for (const std::string& path : {fifo, dir / "loop.json", dir.path(), dir / "absent.json"}) {
    try {
      CheckedJson::readFileOrThrow(path);  // a FIFO without a writer must not block here
      ADD_FAILURE() << path << ": read";
    } catch (const CheckedJson::OverLimit&) {
      ADD_FAILURE() << path << ": reported as over a limit";
    } catch (const CheckedJson::Refused&) {
    }
  }
}

TEST(CheckedJson, OwnFilesAreNeverReadThroughALink) {
  TempDir dir;
  dir.write("private.txt", "secret");
  dir.write("own.json", "{}");
  ASSERT_EQ(::symlink((dir / "private.txt").c_str(), (dir / "link.json").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  ASSERT_EQ(::truncate(dir.write("big.json", "").c_str(), 1LL << 30), 0);

  EXPECT_EQ(CheckedJson::readOwnFile(dir / "own.json", 1024), "{}");
  EXPECT_EQ(CheckedJson::readFile(dir / "link.json"), "secret") << "data files may be links";
  try {
    CheckedJson::readOwnFileOrThrow(dir / "link.json", 1024);
    ADD_FAILURE() << "read through the link";
  } catch (const CheckedJson::Refused& e) {
    EXPECT_STREQ(e.what(), "not a regular file");
  }
  EXPECT_EQ(CheckedJson::readOwnFile(dir / "fifo.json", 1024), std::nullopt);
  EXPECT_THROW(CheckedJson::readOwnFileOrThrow(dir / "big.json", 256 << 10), CheckedJson::OverLimit);
  try {
    CheckedJson::readOwnFileOrThrow(dir / "big.json", 256 << 10);
  } catch (const CheckedJson::OverLimit& e) {
    EXPECT_STREQ(e.what(), "too large (over 256 KiB)");
  }
}

}  // namespace
}  // namespace tavix
