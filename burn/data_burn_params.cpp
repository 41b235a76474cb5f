/*
 * Puts a data-disc burn's root, label and settings into one parameter set whose os_burn hook
 * passes a staging folder to ProcessBurnData as a data disc.
 */
#include "burn/data_burn_params.h"

#include <utility>

#include "burn/lcdburndata.h"

namespace kelvane {

LCDWriteDataCDParams DataDiscBurnParams(LCDFile& root, std::string label,
                                        const LCDAudioBurnSettings& settings) {
  LCDWriteDataCDParams params;
  params.settings = settings;
  // Only the address is kept, so root must outlive the returned parameters.
  params.root = &root;
  params.label = std::move(label);
  params.os_burn = [](LProgressDialog& process, const std::string& staging) {
    return ProcessBurnData(process, staging, LBurnDiscKind::kData);
  };
  return params;
}

}  // namespace kelvane
