// host_runner_convert_test.cpp - the runner's convert form: XML documents
// and ZRQ containers (compressed or not, encrypted or not) written through
// the library's writers, predicting what the original predicts, and the
// command lines it refuses.
#include <gtest/gtest.h>

#include <string>

#include "module_test_host.h"
#include "runner_process.h"
#include "zorva_core/files/zrq_container.h"

namespace vxml_test {
namespace {

// Built once before the tests run and read by all three of them; converted copies go into a test's
// own root, so the fixture itself stays untouched.
const std::string kClassifier = FixturePath("mlp/mlp_classifier_tanh_softmax.xml");

// The classifier's samples, one a line.
std::string Samples() {
  // Four samples of four values, which is why the prediction below must print four lines. The
  // first sample carries full double-precision digits.
  return "6.9491816337145895 3.3544975290980115 4.8950864430106265 2.0087690617723117\n"
         "5.1 3.5 1.4 0.2\n6.4 3.2 4.5 1.5\n5.9 3.0 5.1 1.8\n";
}

TEST(HostRunnerConvertTest, XmlToAnEncryptedContainerAndBackPredictsTheSame) {
  vxhost_test::TestRoot root;
  // The prediction from the source document is the baseline. Later outputs are compared with it as
  // text, so a weight that changed in its printed effect, even in the last digit, fails the test.
  const RunResult original = RunRunner(root, "predict '" + kClassifier + "'", Samples());
  ASSERT_EQ(original.exit_code, 0) << original.err;
  ASSERT_EQ(TextLines(original.out).size(), 4u);

  const RunResult to_zrq =
      RunRunner(root, "convert '" + kClassifier + "' '" + root.At("net.zrq") + "' --new-password 'a secret'");
  ASSERT_EQ(to_zrq.exit_code, 0) << to_zrq.err;
  const std::string container = root.ReadFile("net.zrq");
  // The reported size must equal the length of the file read back, so the message cannot drift
  // from what was written.
  EXPECT_EQ(to_zrq.out, "wrote " + root.At("net.zrq") + ": ZRQ container, compressed, encrypted, " +
                            std::to_string(container.size()) + " bytes\n");
  ASSERT_GE(container.size(), kZrqHeaderSize);
  // The length is asserted first because these header bytes are indexed directly. The cast matters
  // where char is signed: a value above 127 would otherwise compare as negative.
  EXPECT_EQ(static_cast<uint8_t>(container[ZRQ_HEADER_CIPHER]), ZRQ_CIPHER_AES256CTR);
  EXPECT_EQ(static_cast<uint8_t>(container[ZRQ_HEADER_COMPRESSION]), ZRQ_COMPRESSION_DEFLATE);
  const RunResult from_zrq = RunRunner(root, "predict '" + root.At("net.zrq") + "' --password 'a secret'", Samples());
  EXPECT_EQ(from_zrq.exit_code, 0) << from_zrq.err;
  EXPECT_EQ(from_zrq.out, original.out);

  // The upper-case extension shows that the output form is chosen without regard to case. The
  // result is plain XML, so the prediction that follows passes no password.
  const RunResult to_xml =
      RunRunner(root, "convert '" + root.At("net.zrq") + "' '" + root.At("back.XML") + "' --password 'a secret'");
  ASSERT_EQ(to_xml.exit_code, 0) << to_xml.err;
  const RunResult from_xml = RunRunner(root, "predict '" + root.At("back.XML") + "'", Samples());
  EXPECT_EQ(from_xml.exit_code, 0) << from_xml.err;
  EXPECT_EQ(from_xml.out, original.out);
  EXPECT_TRUE(HostRootsLeft(root).empty());
}

TEST(HostRunnerConvertTest, ContainersAreCompressedUnlessAskedNotToAndXmlStaysAsWritten) {
  vxhost_test::TestRoot root;
  // The empty option stands for the default and must give the same result as --compress. The
  // rounds write to the same net.zrq, so the second and third also replace an existing file.
  for (const char* option : {"", "--compress", "--no-compress"}) {
    SCOPED_TRACE(option);
    const bool compress = std::string(option) != "--no-compress";
    const RunResult r = RunRunner(root, "convert '" + kClassifier + "' '" + root.At("net.zrq") + "' " + option);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The search text starts at the colon because "compressed, not encrypted, " alone also occurs
    // inside the "not compressed" message and would match both.
    EXPECT_NE(r.out.find(compress ? ": ZRQ container, compressed, not encrypted, "
                                  : ": ZRQ container, not compressed, not encrypted, "),
              std::string::npos)
        << r.out;
    const std::string container = root.ReadFile("net.zrq");
    ASSERT_GE(container.size(), kZrqHeaderSize);
    EXPECT_EQ(static_cast<uint8_t>(container[ZRQ_HEADER_CIPHER]), ZRQ_CIPHER_NONE);
    EXPECT_EQ(static_cast<uint8_t>(container[ZRQ_HEADER_COMPRESSION]),
              compress ? ZRQ_COMPRESSION_DEFLATE : ZRQ_COMPRESSION_NONE);
  }
  // From XML to XML, a document in the writer's own layout comes out as it
  // went in.
  const std::string golden = FixturePath("xml/template_two_engines.xml");
  ASSERT_EQ(RunRunner(root, "convert '" + golden + "' '" + root.At("t.xml") + "'").exit_code, 0);
  EXPECT_EQ(root.ReadFile("t.xml"), ReadWholeFile(golden));
}

TEST(HostRunnerConvertTest, RefusesWhatItCannotWrite) {
  vxhost_test::TestRoot root;
  // Written before the table is built, since the last case and the --verbose run need an encrypted
  // container that is opened without its password.
  root.WriteFile("net.zrq", XmlToZrq(ReadWholeFile(kClassifier), "secret"));
  // Exit code 2 marks a refusal of the command line or its file names; 1 marks a failure of the
  // library while reading the model.
  struct Case {
    std::string arguments;
    int exit_code;
    std::string error;
  };
  const Case cases[] = {
      {"convert '" + kClassifier + "' '" + root.At("out.json") + "'", 2,
       "vx_host_runner: convert writes an XML document (*.xml) or a ZRQ container (*.zrq), not '" +
           root.At("out.json") + "'"},
      {"convert '" + kClassifier + "' '" + root.At("out.xml") + "' --new-password x", 2,
       "vx_host_runner: an XML document is neither compressed nor encrypted: --new-password, --compress and "
       "--no-compress need a *.zrq output"},
      {"convert '" + kClassifier + "' '" + root.At("out.xml") + "' --no-compress", 2,
       "vx_host_runner: an XML document is neither compressed nor encrypted: --new-password, --compress and "
       "--no-compress need a *.zrq output"},
      {"convert '" + root.At("missing.xml") + "' '" + root.At("out.xml") + "'", 2,
       "vx_host_runner: '" + root.At("missing.xml") + "' is not a model file: it does not exist"},
      {"convert '" + root.At("net.zrq") + "' '" + root.At("out.xml") + "'", 1,
       "vx_host_runner: reading the model failed: the container is encrypted and no --password was given; Hash check "
       "failed on decrypted data. Wrong password? [library code ZORVA_ERROR_CURRUPTED_DATA]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const RunResult r = RunRunner(root, c.arguments);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error + "\n");
    // The root is shared by the cases, so content that one of them wrote to out.xml would still be
    // seen in the rounds after it.
    EXPECT_EQ(root.ReadFile("out.xml"), "");
  }
  // The loop above pins the error to exactly one line without --verbose. With it, the library's
  // log entries follow under a heading, and the leading line break in the search proves that the
  // heading does not come first.
  const RunResult verbose =
      RunRunner(root, "convert '" + root.At("net.zrq") + "' '" + root.At("out.xml") + "' --verbose");
  EXPECT_NE(verbose.err.find("\nlibrary log entries of the step:\n"), std::string::npos) << verbose.err;
}

}  // namespace
}  // namespace vxml_test
