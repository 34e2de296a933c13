// The resources of tavrelok: command and control ids, the string table, menu 1 and the layouts
// of dialogs 1 to 3. Texts are UTF-8 here; they are shown exactly as they stand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace res {

// ---- Command ids (menu 1) ---------------------------------------------------------------------
constexpr int CmReceiveBaseId = 201;
constexpr int CmSendBaseId = 202;
constexpr int CmSendChangesId = 203;
constexpr int CmSendBaseAllId = 204;
constexpr int CmSendChangesAllId = 205;
constexpr int CmReconcileId = 206;  // the register's base into its image, the catalogue unchanged
constexpr int CmRestoreCatalogueId = 301;  // menu 3, "Каталог"
constexpr int CmReportsId = 302;           // menu 3, "Отчеты ККМ"
constexpr int CmKkmStateId = 303;          // menu 3, "Состояние ККМ"
constexpr int CmCom1Id = 18874;            // COM1 .. COM4 are consecutive
constexpr int CmCom2Id = 18875;
constexpr int CmCom3Id = 18876;
constexpr int CmCom4Id = 18877;
constexpr int KkmMenuPlaceholderId = 51682;
constexpr int KkmMenuBase = 10000;  // register items: KkmMenuBase + index, indexes 0 to 99
constexpr int KkmMenuLast = 10099;
constexpr int KkmMenuId = 51681;  // the register popup itself, which the exchange fills

// ---- Control ids ------------------------------------------------------------------------------
constexpr int GoodsListId = 100;
constexpr int IdOk = 1;
constexpr int IdCancel = 2;
// Dialog 1, goods entry.
constexpr int NameEditId = 101;
constexpr int PriceEditId = 102;
constexpr int QuantityEditId = 103;
constexpr int CodeEditId = 104;
constexpr int BarcodeEditId = 105;
constexpr int SectionEditId = 106;
constexpr int GroupEditId = 107;
constexpr int DeleteButtonId = 108;  // shown when the dialog changes a record
// Dialog 2, register numbers.
constexpr int NumbersEditId = 101;

// ---- String table -----------------------------------------------------------------------------
// Menu hints carry the id of their command; the other texts have ids of their own.
enum StringId : int {
    IdsTitle = 1,
    IdsHeader,
    IdsConnectRow,
    IdsNewGoodsRow,
    IdsBadInput,
    IdsNewGoodsCaption,
    IdsChangeGoodsCaption,
    IdsComUnavailable,
    IdsKkmNumbersCaption,
    IdsKkmNumbersLabel,
    IdsKkmWindowCaption,
    IdsSendingProgress,
    IdsReceivingProgress,
    IdsIdlePrefix,
    IdsIdleNumber,
    // The third line of the port message: why the device did not open (%s is the device; the
    // permission text names the group to join as its second %s).
    IdsPortNoDevice,
    IdsPortNoPermission,
    IdsPortNoPermissionGroup,
    IdsPortBusy,
    IdsPortNotTerminal,
    IdsPortFailed,
    // A COM item's hint: the item's own hint and the device the port maps to.
    IdsComHintDevice,
    IdsWriteFailed,
    IdsCatalogueBusy,
    IdsReceiveDone,
    IdsReceiveIncomplete,
    IdsSendIncomplete,
    // The changes send: the item, its place among those to send, their count, the register.
    IdsSendingChangesProgress,
    IdsNoChanges,
    IdsChangesDone,
    IdsChangesIncomplete,
    // The image of a register's base (its number) could not be written.
    IdsImageFailed,
    // The reconciliation with a register: its base received into its image only. Progress (the
    // item, the register), the ends (the register; the items that differ, the items received),
    // the question that offers the changes send and its buttons, the box's second lines.
    IdsReconcilingProgress,
    IdsReconcileDone,
    IdsReconcileSame,
    IdsReconcileIncomplete,
    IdsReconcileStopped,
    IdsReconcileOffer,
    IdsReconcileSend,
    IdsReconcileLater,
    IdsReconcileUnchanged,
    IdsReconcileNoAnswer,
    // The box at the end of a send to all registers: a heading and a line per register.
    IdsAllHeading,
    IdsAllSent,
    IdsAllNothing,
    IdsAllFailed,
    // The operator's own stop of a transfer: the register may hold part of a base now.
    IdsReceiveStopped,
    IdsSendStopped,
    // How a send ends and how far it is: the changes send stopped (the register, the item); the
    // whole base sent (the register, the goods that went); the whole send's place among its
    // items (after its progress text); the time left at its pace so far (after either progress).
    IdsChangesStopped,
    IdsSendDone,
    IdsSendingPlace,
    IdsTimeLeftMinutes,
    IdsTimeLeftSeconds,
    // At start-up, the kept registers' file (%s) could not be taken: the port COM%d, no registers.
    IdsKeptRegistersBad,
    // The box's second line after an incomplete receive: what arrived is kept; nothing arrived.
    IdsReceiveKept,
    IdsReceiveNoAnswer,
    // A write failure and its reason (%s, one of the reasons below).
    IdsWriteFailedBecause,
    IdsReasonNoSpace,
    IdsReasonNoPermission,
    IdsReasonReadOnlyDisk,
    IdsReasonQuota,
    IdsReasonTooLarge,
    IdsReasonDiskError,
    IdsReasonNotAFile,
    // At start-up, with the folder's absolute path (%s): nothing can be saved, or edits can but a
    // whole catalogue cannot be replaced.
    IdsGoodsFolderNothingSaved,
    IdsGoodsFolderNoReplace,
    IdsCatalogueLockFailed,
    // The restore dialog.
    IdsRestoreCaption,
    IdsRestoreHeader,
    IdsRestoreNone,
    IdsRestoreButton,
    IdsOriginReceive,
    IdsOriginImport,
    IdsOriginRestore,
    IdsOriginDelete,
    IdsOriginOlder,
    IdsOriginIncomplete,
    IdsRestoreConfirm,
    IdsRestoreDone,
    // A generation whose goods file is not what its facts give: its row's end, and the box when
    // it is chosen (%s its time).
    IdsRestoreDamagedRow,
    IdsRestoreDamaged,
    IdsReportWriteFailed,
    // The program's name as the operator reads it: the caption of its message boxes.
    IdsDisplayName,
    // The entry dialog's delete: the code and the name of the record.
    IdsDeleteQuestion,
    IdsDeleteYes,
    IdsDeleteNo,
    // The bottom bar when the port's device or connection has gone (%s the device): after a
    // port command that could not open it, and while the port brings it back.
    IdsLineGone,
    IdsLineReconnecting,
    // Why a network port is down, while it reconnects (%s the device), and a line that is up
    // but brings no answer.
    IdsLineNoName,
    IdsLineRefused,
    IdsLineTimedOut,
    IdsLineDropped,
    IdsLineSilent,
    // The port message's third line when a network port does not open (%s the device).
    IdsPortNoName,
    IdsPortRefused,
    IdsPortTimedOut,
    // The line trace (TRACE, %s its file) cannot be written.
    IdsTraceFailed,
    // The window of the registers' state: its caption, its columns (separated by "|"), the
    // line's two states (%s a time), its buttons, the bar's word on a register gone silent
    // (the number, the time), the list of a register's items to send (the number; a row: the
    // item, its name or the empty mark).
    IdsStateCaption,
    IdsStateColumns,
    IdsStateLinked,
    IdsStateNoLink,
    IdsStateSendChanges,
    IdsStateSendBase,
    IdsStateReconcile,
    IdsStateSilentBar,
    IdsStateItemsCaption,
    IdsStateItemRow,
    IdsStateItemEmpty,
};

// The reason a write failed with errno `error`, in the operator's words.
const char *WriteFailureReason(int error);

// The text of a string id, or nullptr when the table has none (as for command 201).
const char *LoadString(int id);

// ---- Menu 1 -----------------------------------------------------------------------------------
enum class MenuKind : uint8_t { Popup, EndPopup, Item, Separator };

struct MenuEntry {
    MenuKind kind;
    const char *text;  // nullptr for separators and popup ends
    int id;            // an item's command id; a popup's own id or 0; 0 otherwise
};

// Popups are bracketed by a Popup entry and its EndPopup entry.
extern const MenuEntry Menu1[];
extern const size_t Menu1Size;

// ---- Dialog layouts (dialog units) ------------------------------------------------------------
enum class ControlKind : uint8_t {
    Label,
    LabelCentred,
    LabelRight,
    Edit,
    DefButton,
    Button,
    MultiLineEdit
};

struct DialogControl {
    int id;  // -1 for static labels
    ControlKind kind;
    const char *text;
    int x, y, cx, cy;
    int textLimit;  // 0: no limit
};

struct DialogTemplate {
    const char *caption;  // nullptr when the code sets it
    int cx, cy;
    const DialogControl *controls;  // in template order, which is the tab order
    size_t count;
};

extern const DialogTemplate Dialog1;  // goods entry
extern const DialogTemplate Dialog2;  // register numbers
extern const DialogTemplate Dialog3;  // one register's window

}  // namespace res
