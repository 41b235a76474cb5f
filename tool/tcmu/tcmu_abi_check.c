/* Fails the build when an offset of tcmu_abi.h differs from the kernel's own header. */
#include <stddef.h>
#include <linux/target_core_user.h>

#include "tool/tcmu/tcmu_abi.h"

#define SAME(ours, theirs) \
  _Static_assert((long)(ours) == (long)(theirs), #ours " differs from " #theirs)

SAME(kTcmuMailboxVersion, TCMU_MAILBOX_VERSION);
SAME(kTcmuMailboxFlagsOffset, offsetof(struct tcmu_mailbox, flags));
SAME(kTcmuMailboxRingOffset, offsetof(struct tcmu_mailbox, cmdr_off));
SAME(kTcmuMailboxRingSizeOffset, offsetof(struct tcmu_mailbox, cmdr_size));
SAME(kTcmuMailboxHeadOffset, offsetof(struct tcmu_mailbox, cmd_head));
SAME(kTcmuMailboxTailOffset, offsetof(struct tcmu_mailbox, cmd_tail));
SAME(kTcmuCapReadLen, TCMU_MAILBOX_FLAG_CAP_READ_LEN);
SAME(kTcmuEntryKindMask, TCMU_OP_MASK);
SAME(kTcmuEntryPad, TCMU_OP_PAD);
SAME(kTcmuEntryCommand, TCMU_OP_CMD);
SAME(kTcmuEntryUserFlagsOffset, offsetof(struct tcmu_cmd_entry_hdr, uflags));
SAME(kTcmuUserFlagUnknownEntry, TCMU_UFLAG_UNKNOWN_OP);
SAME(kTcmuUserFlagReadLength, TCMU_UFLAG_READ_LEN);
SAME(kTcmuRequestIovCountOffset, offsetof(struct tcmu_cmd_entry, req.iov_cnt));
SAME(kTcmuRequestBidiCountOffset, offsetof(struct tcmu_cmd_entry, req.iov_bidi_cnt));
SAME(kTcmuRequestDifCountOffset, offsetof(struct tcmu_cmd_entry, req.iov_dif_cnt));
SAME(kTcmuRequestCdbOffset, offsetof(struct tcmu_cmd_entry, req.cdb_off));
SAME(kTcmuRequestIovsOffset, offsetof(struct tcmu_cmd_entry, req.iov));
SAME(kTcmuIovBytes, sizeof(struct iovec));
SAME(kTcmuResponseStatusOffset, offsetof(struct tcmu_cmd_entry, rsp.scsi_status));
SAME(kTcmuResponseReadLengthOffset, offsetof(struct tcmu_cmd_entry, rsp.read_len));
SAME(kTcmuResponseSenseOffset, offsetof(struct tcmu_cmd_entry, rsp.sense_buffer));
SAME(kTcmuResponseSenseBytes, TCMU_SENSE_BUFFERSIZE);

/* ISO C wants a translation unit to declare something. */
extern const int kTcmuAbiChecked;
const int kTcmuAbiChecked = 1;
