// runner_convert.cpp - the runner's convert form: a model file read by the
// library and written through its XML or ZRQ writer, chosen by the output
// file's extension; so a user can make a compressed or encrypted container
// from an XML document, or an XML document from a container.
#include <cstdio>
#include <string>

#include "runner/runner_diagnosis.h"
#include "runner/runner_document.h"
#include "runner/runner_forms.h"
#include "runner/runner_support.h"

namespace vxrunner {

int RunConvert(const RunnerOptions& o) {
  const std::string out_format = FileFormat(o.out_file);
  if (out_format != "xml" && out_format != "zrq") {
    std::fprintf(stderr,
                 "vx_host_runner: convert writes an XML document (*.xml) or a ZRQ container (*.zrq), not '%s'\n",
                 o.out_file.c_str());
    return kExitUsage;
  }
  if (out_format == "xml" && (!o.new_password.empty() || o.compress_given)) {
    std::fprintf(stderr,
                 "vx_host_runner: an XML document is neither compressed nor encrypted: --new-password, --compress "
                 "and --no-compress need a *.zrq output\n");
    return kExitUsage;
  }
  if (!CheckModelFile(o.model_file)) return kExitUsage;
  std::string bytes;
  if (!ReadWholeFile(o.model_file, &bytes)) return kExitFailure;

  ModelDocument document;
  mlReturnCode rc = document.Read(bytes, FileFormat(o.model_file), o.password, false, 1, 1);
  if (rc != ZORVA_OK) {
    ReportLibraryFailure("reading the model", ExplainLoadFailure(o, document.Entries()), mlReturnCodeName(rc),
                         document.Entries(), o.verbose);
    return kExitFailure;
  }
  std::string written;
  rc = out_format == "xml" ? document.WriteXml(&written) : document.WriteZrq(o.new_password, o.compress, &written);
  if (rc != ZORVA_OK) {
    ReportLibraryFailure("writing the model", "", mlReturnCodeName(rc), document.Entries(), o.verbose);
    return kExitFailure;
  }
  if (!WriteWholeFile(o.out_file, written)) return kExitFailure;
  if (out_format == "xml") {
    std::printf("wrote %s: XML document, %zu bytes\n", o.out_file.c_str(), written.size());
  } else {
    std::printf("wrote %s: ZRQ container, %s, %s, %zu bytes\n", o.out_file.c_str(),
                o.compress ? "compressed" : "not compressed", o.new_password.empty() ? "not encrypted" : "encrypted",
                written.size());
  }
  return kExitOk;
}

}  // namespace vxrunner
