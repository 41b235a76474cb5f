/* The layout of the memory a device of the kernel's SCSI target user backstore shares with its
 * handler: a mailbox, a ring of command entries after it, the data area after the ring.
 *
 * <linux/target_core_user.h> defines it, but its inline helpers do not compile as C++, so the
 * offsets the handler uses are repeated here, and tcmu_abi_check.c (C, which takes the kernel's
 * header as it is) fails the build when one of them differs from the kernel's. Every offset
 * counts bytes; fields are read with memcpy, since the entries are packed and their 64-bit
 * fields unaligned. This header is plain C so that the check can include it. */
#ifndef KELVANE_TOOL_TCMU_TCMU_ABI_H
#define KELVANE_TOOL_TCMU_TCMU_ABI_H

enum {
  kTcmuMailboxVersion = 2,
  /* The mailbox, at offset 0 of the mapping. */
  kTcmuMailboxFlagsOffset = 2,    /* u16: what the kernel offers (kTcmuCapReadLen, ...) */
  kTcmuMailboxRingOffset = 4,     /* u32: where the ring starts */
  kTcmuMailboxRingSizeOffset = 8, /* u32: its length */
  kTcmuMailboxHeadOffset = 12,    /* u32: written by the kernel after it queued an entry */
  kTcmuMailboxTailOffset = 64,    /* u32: written by the handler after it completed one */
  kTcmuCapReadLen = 1 << 1,       /* the handler may say how many bytes a read returned */

  /* Every entry starts with a header: length and kind in one u32, its low bits the kind. */
  kTcmuEntryKindMask = 0x7,
  kTcmuEntryPad = 0, /* skip: the ring wraps after it */
  kTcmuEntryCommand = 1,
  kTcmuEntryUserFlagsOffset = 7, /* u8 */
  kTcmuUserFlagUnknownEntry = 0x1,
  kTcmuUserFlagReadLength = 0x2,

  /* A command entry as the kernel queues it. */
  kTcmuRequestIovCountOffset = 8,   /* u32: data buffers */
  kTcmuRequestBidiCountOffset = 12, /* u32: buffers of the second direction (not used) */
  kTcmuRequestDifCountOffset = 16,  /* u32: protection information buffers (not used) */
  kTcmuRequestCdbOffset = 24,       /* u64: where the CDB is, from the start of the mapping */
  kTcmuRequestIovsOffset = 48,      /* the buffers: {u64 offset, u64 length} each */
  kTcmuIovBytes = 16,

  /* The same entry as the handler completes it (it overlays the request). */
  kTcmuResponseStatusOffset = 8,      /* u8: SCSI status */
  kTcmuResponseReadLengthOffset = 12, /* u32: bytes a read returned (kTcmuUserFlagReadLength) */
  kTcmuResponseSenseOffset = 16,
  kTcmuResponseSenseBytes = 96
};

#endif /* KELVANE_TOOL_TCMU_TCMU_ABI_H */
