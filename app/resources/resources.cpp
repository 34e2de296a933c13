/*
 * Holds the program's fixed texts, its menu and the layouts of three dialogs as constant data,
 * with two lookups over the texts. LoadString scans one table that serves both message ids and
 * command ids, and WriteFailureReason turns an errno value into one of those ids and goes through
 * LoadString for the words. The control arrays stay private to this unit; other code reaches them
 * through Dialog1 to Dialog3, which carry a pointer and a count. Nothing here is allocated or
 * changed at run time, so there is no order of calls to keep and no pointer to free.
 */
#include "resources/resources.h"

#include <cerrno>

namespace res {

namespace {

struct StringEntry {
    // A plain int rather than StringId, because the same table also holds menu hints under the
    // Cm... command ids.
    int id;
    // Points at a string literal, so what LoadString hands out stays valid for the whole run and
    // must not be freed or written to.
    const char *text;
};

// Rows are found by id, so their order is free, but ids must be unique: of two equal ones the
// later row would be unreachable. The StringId values run from 1 to 108 and the lowest command id
// is 201; an enum grown into that range would collide with the commands. In texts with
// conversions, the type and order of the arguments are part of the contract with the caller:
// IdsReceivingProgress takes the item (%d) and then the register (%lu), while IdsReceiveDone takes
// the register first and then the count. Swapping them in a rewording breaks the formatting.
constexpr StringEntry kStrings[] = {
    {IdsTitle, "Таврелок v1.0"},
    {IdsHeader, "Номер Наименование товара          Цена  Количество   Сек Гр Штрих-код"},
    {IdsConnectRow, "           .....Подключение ККМ...."},
    {IdsNewGoodsRow, "             .....Новый товар...."},
    {IdsBadInput, "Неверный ввод"},
    {IdsNewGoodsCaption, "Новый товар"},
    {IdsChangeGoodsCaption, "Изменение параметров товара"},
    {IdsComUnavailable, "COM%d недоступен.\nУстановите другой порт"},
    {IdsKkmNumbersCaption, "Подключение ККМ"},
    {IdsKkmNumbersLabel, "Заводские номера ККМ"},
    {IdsKkmWindowCaption, "KKM: %lu"},
    {IdsSendingProgress, "Идет загрузка товара %d в ККМ N %lu"},
    {IdsReceivingProgress, "Идет прием товара %d из ККМ N %lu"},
    {IdsIdlePrefix, "KKM: "},
    {IdsIdleNumber, "%lu "},
    {IdsPortNoDevice, "Нет такого устройства: %s"},
    {IdsPortNoPermission, "Нет доступа к %s"},
    {IdsPortNoPermissionGroup, "Нет доступа к %s: пользователь должен быть в группе %s"},
    {IdsPortBusy, "%s занят другой программой"},
    {IdsPortNotTerminal, "%s не последовательный порт"},
    {IdsPortFailed, "%s не удалось настроить"},
    {IdsComHintDevice, "%s (%s)"},
    {IdsWriteFailed, "Не удалось записать файл товаров"},
    {IdsCatalogueBusy,
     "Каталог уже открыт другой программой tavrelok.\nЗакройте ее или "
     "запустите эту программу с другим каталогом"},
    // The register's number and the items that arrived.
    {IdsReceiveDone, "Прием базы с ККМ N %lu завершен: получено товаров %d"},
    {IdsReceiveIncomplete, "Прием базы с ККМ N %lu не завершен: получено товаров %d"},
    // The register's number and the item at which the send stopped.
    {IdsSendIncomplete, "Посылка базы в ККМ N %lu не завершена: остановлена на товаре %d"},
    {IdsSendingChangesProgress, "Идет загрузка товара %d (%d из %d) в ККМ N %lu"},
    {IdsNoChanges, "Нет изменений для ККМ N %lu"},
    // The register's number and the items it took.
    {IdsChangesDone, "Изменения загружены в ККМ N %lu: товаров %d"},
    {IdsChangesIncomplete, "Посылка изменений в ККМ N %lu не завершена: остановлена на товаре %d"},
    {IdsImageFailed, "Не удалось записать образ базы ККМ N %lu"},
    {IdsReconcilingProgress, "Идет сверка товара %d с ККМ N %lu"},
    {IdsReconcileDone, "Сверка с ККМ N %lu завершена: отличаются товаров %d"},
    {IdsReconcileSame, "Сверка с ККМ N %lu завершена: база ККМ совпадает с каталогом"},
    {IdsReconcileIncomplete, "Сверка с ККМ N %lu не завершена: получено товаров %d"},
    {IdsReconcileStopped, "Сверка с ККМ N %lu остановлена, образ базы не изменен"},
    {IdsReconcileOffer, "Послать эти товары в ККМ?"},
    {IdsReconcileSend, "Посылка изменений"},
    {IdsReconcileLater, "Не сейчас"},
    {IdsReconcileUnchanged, "Образ базы ККМ не изменен"},
    {IdsReconcileNoAnswer, "ККМ не ответила. Образ базы ККМ не изменен"},
    {IdsAllHeading, "Посылка во все ККМ:"},
    {IdsAllSent, "ККМ N %lu: загружено товаров %d"},
    {IdsAllNothing, "ККМ N %lu: нет изменений"},
    {IdsAllFailed, "ККМ N %lu: не завершена, остановлена на товаре %d"},
    {IdsReceiveStopped, "Прием базы с ККМ N %lu остановлен, каталог не изменен"},
    {IdsSendStopped, "Посылка базы в ККМ N %lu остановлена на товаре %d"},
    {IdsChangesStopped, "Посылка изменений в ККМ N %lu остановлена на товаре %d"},
    {IdsSendDone, "Посылка базы в ККМ N %lu завершена: загружено товаров %d"},
    {IdsSendingPlace, ": %d из %d"},
    {IdsTimeLeftMinutes, ", осталось ~%d мин"},
    {IdsTimeLeftSeconds, ", осталось ~%d с"},
    {IdsKeptRegistersBad, "Файл %s испорчен: номера ККМ не восстановлены, выбран порт COM%d"},
    {IdsReceiveKept,
     "Каталог не изменен. Полученные товары сохранены: «Каталог», «Восстановить каталог…»"},
    {IdsReceiveNoAnswer, "ККМ не ответила. Каталог не изменен"},
    {IdsWriteFailedBecause, "Не удалось записать файл товаров: %s"},
    {IdsReasonNoSpace, "нет места на диске"},
    {IdsReasonNoPermission, "нет прав на запись"},
    {IdsReasonReadOnlyDisk, "диск доступен только для чтения"},
    {IdsReasonQuota, "превышена квота на диске"},
    {IdsReasonTooLarge, "файл слишком велик"},
    {IdsReasonDiskError, "ошибка диска"},
    {IdsReasonNotAFile, "это не обычный файл"},
    {IdsGoodsFolderNothingSaved,
     "Нельзя записывать в файл товаров в папке %s.\nИзменения товаров не будут сохранены"},
    {IdsGoodsFolderNoReplace,
     "В папке %s нельзя создавать файлы.\nИзменения товаров сохраняются, но прием базы, импорт "
     "и восстановление каталога невозможны"},
    {IdsCatalogueLockFailed, "Нельзя открыть папку каталога %s"},
    {IdsRestoreCaption, "Восстановить каталог"},
    {IdsRestoreHeader, "Время               Товаров  Откуда"},
    {IdsRestoreNone, "Прежних каталогов нет"},
    {IdsRestoreButton, "Восстановить"},
    {IdsOriginReceive, "заменен приемом с ККМ N %s"},
    {IdsOriginImport, "заменен импортом из %s"},
    {IdsOriginRestore, "заменен восстановлением"},
    {IdsOriginDelete, "заменен удалением товара %s"},
    {IdsOriginOlder, "прежняя копия tavrelok.dat.prev"},
    {IdsOriginIncomplete, "неполный прием с ККМ N %s"},
    {IdsRestoreConfirm,
     "Восстановить каталог от %s (товаров: %lld)?\nТекущий каталог будет сохранен среди прежних"},
    {IdsRestoreDone, "Каталог от %s восстановлен: товаров %lld"},
    {IdsRestoreDamagedRow, "; поврежден, восстановить нельзя"},
    {IdsRestoreDamaged,
     "Каталог от %s поврежден: его файл не такой, каким был сохранен.\nВосстановить его нельзя, "
     "текущий каталог не изменен"},
    {IdsReportWriteFailed,
     "Не удалось записать отчет ККМ в журнал.\nККМ повторяет его, пока он не будет записан"},
    {IdsDisplayName, "Таврелок"},
    {IdsDeleteQuestion, "Удалить товар %d %s?"},
    {IdsDeleteYes, "Удалить"},
    {IdsDeleteNo, "Отмена"},
    {IdsLineGone, "Нет связи с %s"},
    {IdsLineReconnecting, "Нет связи с %s, идет переподключение"},
    {IdsLineNoName, "Нет связи с %s: имя не найдено, идет переподключение"},
    {IdsLineRefused, "Нет связи с %s: подключение отклонено, идет переподключение"},
    {IdsLineTimedOut, "Нет связи с %s: нет ответа, идет переподключение"},
    {IdsLineDropped, "Связь с %s прервана, идет переподключение"},
    {IdsLineSilent, "Нет ответа от ККМ по %s"},
    {IdsPortNoName, "Имя не найдено: %s"},
    {IdsPortRefused, "Подключение отклонено: %s"},
    {IdsPortTimedOut, "Нет ответа: %s"},
    {IdsTraceFailed, "Трасса линии не записывается в %s"},
    {IdsStateCaption, "Состояние ККМ"},
    {IdsStateColumns, "ККМ|Линия|Ответ на опрос|Отчет|Загружено|Не загружено|Последняя загрузка"},
    {IdsStateLinked, "есть связь"},
    {IdsStateNoLink, "нет связи с %s"},
    {IdsStateSendChanges, "Посылка изменений"},
    {IdsStateSendBase, "Посылка базы"},
    {IdsStateReconcile, "Сверка с ККМ"},
    {IdsStateSilentBar, "ККМ N %lu не отвечает с %s"},
    {IdsStateItemsCaption, "ККМ N %lu: не загружено или изменено с загрузки"},
    {IdsStateItemRow, "%d %s"},
    {IdsStateItemEmpty, "(удален)"},
    // Menu hints, by command id.
    {CmCom1Id, "Подключение COM1"},
    {CmCom2Id, "Подключение COM2"},
    {CmCom3Id, "Подключение COM3"},
    {CmCom4Id, "Подключение COM4"},
    {CmSendBaseId, "База товаров посылается в данную ККМ"},
    {CmSendChangesId, "В ККМ посылаются только измененные товары"},
    {CmSendBaseAllId, "База товаров посылается во все ККМ по очереди"},
    {CmSendChangesAllId, "Во все ККМ по очереди посылаются измененные товары"},
    {CmReconcileId, "База ККМ принимается в ее образ, каталог не меняется"},
    {CmRestoreCatalogueId, "Вернуть один из прежних каталогов"},
    {CmReportsId, "Отчеты, полученные от ККМ"},
    {CmKkmStateId, "Связь, образ базы и последняя загрузка каждой ККМ"},
};

// Each row is id, kind, text, x, y, width, height, text limit. Since row order is tab order, Tab
// goes from the quantity to OK and Cancel, and only then to the code, barcode, section and group;
// moving a row changes that even if its coordinates stay. Sizes are in dialog units, not pixels:
// with a font whose baseX is 8 and baseY is 16, the name field's 98 by 12 becomes 98 * 8 / 4 = 196
// by 12 * 16 / 8 = 24 pixels.
constexpr DialogControl kDialog1Controls[] = {
    {-1, ControlKind::LabelCentred, "Наименование товара", 19, 29, 98, 11, 0},
    {NameEditId, ControlKind::Edit, "", 19, 41, 98, 12, 24},
    {-1, ControlKind::Label, "Цена", 17, 60, 27, 8, 0},
    {PriceEditId, ControlKind::Edit, "", 50, 59, 67, 12, 8},
    {-1, ControlKind::Label, "Кол-во", 16, 78, 31, 8, 0},
    {QuantityEditId, ControlKind::Edit, "", 50, 79, 67, 12, 8},
    {IdOk, ControlKind::DefButton, "OK", 144, 10, 50, 14, 0},
    {IdCancel, ControlKind::Button, "Cancel", 144, 28, 50, 14, 0},
    {-1, ControlKind::LabelRight, "N", 27, 11, 11, 8, 0},
    // Four digits: 0 to 9999 keep the list's four-column code aligned and in order, and item
    // 1000, the last the base send loads, can be typed. A longer stored code is shown whole.
    {CodeEditId, ControlKind::Edit, "", 44, 9, 51, 12, 4},
    {-1, ControlKind::LabelCentred, "Штрих-код", 137, 46, 68, 8, 0},
    {BarcodeEditId, ControlKind::Edit, "", 136, 57, 68, 12, 13},
    {-1, ControlKind::Label, "Секция", 136, 77, 31, 8, 0},
    {SectionEditId, ControlKind::Edit, "", 172, 75, 22, 12, 2},
    {-1, ControlKind::Label, "Группа", 137, 92, 31, 8, 0},
    {GroupEditId, ControlKind::Edit, "", 172, 91, 23, 12, 2},
    {DeleteButtonId, ControlKind::Button, "Удалить", 67, 95, 50, 14, 0},
};

// NumbersEditId has the same value, 101, as NameEditId in the goods dialog, so a control id
// identifies a control only within its own dialog. The edit's last 0 means that its text has no
// limit. The label repeats the words of IdsKkmNumbersLabel, so a rewording has to be made in both
// places.
constexpr DialogControl kDialog2Controls[] = {
    {-1, ControlKind::Label, "Заводские номера ККМ", 7, 4, 80, 8, 0},
    {NumbersEditId, ControlKind::MultiLineEdit, "", 7, 15, 71, 104, 0},
    {IdOk, ControlKind::DefButton, "OK", 90, 15, 50, 14, 0},
    {IdCancel, ControlKind::Button, "Cancel", 90, 33, 50, 14, 0},
};

// The command buttons can share one id space with OK and Cancel because those are 1 and 2 and the
// commands start at 201. OK and Cancel come first in the array and so in the tab order, although
// they are drawn to the right of the commands. The command buttons stand 18 units apart (y 6, 24,
// 42, 60) and are 14 high, so another row at 78 would run into the label that begins at 80.
constexpr DialogControl kDialog3Controls[] = {
    {IdOk, ControlKind::DefButton, "OK", 130, 6, 50, 14, 0},
    {IdCancel, ControlKind::Button, "Cancel", 130, 24, 50, 14, 0},
    // The register's own sends and receive, by the ids of the menu's commands.
    {CmSendBaseId, ControlKind::Button, "Посылка базы", 6, 6, 116, 14, 0},
    {CmSendChangesId, ControlKind::Button, "Посылка изменений", 6, 24, 116, 14, 0},
    {CmReceiveBaseId, ControlKind::Button, "Прием базы", 6, 42, 116, 14, 0},
    {CmReconcileId, ControlKind::Button, "Сверка с ККМ", 6, 60, 116, 14, 0},
    // When the reconciliation is wanted: the image no longer says what the register holds.
    {-1, ControlKind::Label,
     "Сверка нужна, если ККМ загружали с другого ПК, ее сбросили или посылка в нее прервалась", 6,
     80, 174, 24, 0},
};

}  // namespace

const char *LoadString(int id) {
    // A linear scan is enough for a table of this size, and it lets the small message ids and the
    // scattered command ids, such as 18874, share one table without an index.
    for (const StringEntry &e : kStrings) {
        if (e.id == id) return e.text;
    }
    // Callers that pass an id which may lack a text must check for this null before building a
    // std::string from it or formatting it with %s. A new command without a hint row ends here
    // too.
    return nullptr;
}

// The error comes as an argument instead of being read from errno here, so the caller has to save
// errno right after the failed call, before any cleanup can overwrite it. The result is not null,
// since each reason id used below has a row in kStrings; removing one of those rows would break
// that. It fits the %s of IdsWriteFailedBecause.
const char *WriteFailureReason(int error) {
    switch (error) {
        case ENOSPC:
            return LoadString(IdsReasonNoSpace);
        // Both codes mean a refusal to the operator: EACCES for missing access rights, EPERM for
        // an operation that is not permitted.
        case EACCES:
        case EPERM:
            return LoadString(IdsReasonNoPermission);
        case EROFS:
            return LoadString(IdsReasonReadOnlyDisk);
        // As a case label this must be an integer constant different from the other labels in the
        // switch, or the switch does not compile.
        case KKM_ERRNO_QUOTA:
            return LoadString(IdsReasonQuota);
        case EFBIG:
            return LoadString(IdsReasonTooLarge);
        // EINVAL is a general code for an invalid argument; here it is given the narrow meaning
        // that the target is not an ordinary file. Code that passes on an EINVAL from another
        // cause would show the operator that same reason.
        case EINVAL:
            return LoadString(IdsReasonNotAFile);
        // Takes every other value, including EIO and 0, so an unforeseen error still gets words.
        default:
            return LoadString(IdsReasonDiskError);
    }
}

// A tree written as a flat list: a Popup opens a level and the next unmatched EndPopup closes it.
// The first two entries open two levels, COM1 to COM4 lie in the inner one, its EndPopup returns
// to the outer one, and the separator and the transfer commands follow there. A missing or extra
// EndPopup would shift all later entries to another level. Items are told apart by id and not by
// place, so they may be reordered within a level, but the digit after & in their texts should then
// be renumbered.
const MenuEntry Menu1[] = {
    {MenuKind::Popup, "&1 Связь с ККМ", 0},
    {MenuKind::Popup, "&1 Установка COM-порта", 0},
    {MenuKind::Item, "COM1", CmCom1Id},
    {MenuKind::Item, "COM2", CmCom2Id},
    {MenuKind::Item, "COM3", CmCom3Id},
    {MenuKind::Item, "COM4", CmCom4Id},
    {MenuKind::EndPopup, nullptr, 0},
    {MenuKind::Separator, nullptr, 0},
    {MenuKind::Item, "&2 Посылка базы в ККМ", CmSendBaseId},
    {MenuKind::Item, "&3 Прием базы с ККМ", CmReceiveBaseId},
    {MenuKind::Item, "&4 Посылка изменений в ККМ", CmSendChangesId},
    {MenuKind::Item, "&5 Посылка базы во все ККМ", CmSendBaseAllId},
    {MenuKind::Item, "&6 Посылка изменений во все ККМ", CmSendChangesAllId},
    {MenuKind::Item, "&7 Сверка с ККМ", CmReconcileId},
    {MenuKind::EndPopup, nullptr, 0},
    {MenuKind::Popup, "&2 Управление ККМ", 0},
    {MenuKind::Item, "", KkmMenuPlaceholderId},
    {MenuKind::EndPopup, nullptr, 0},
    {MenuKind::Popup, "&3 Каталог", 0},
    {MenuKind::Item, "&1 Восстановить каталог…", CmRestoreCatalogueId},
    {MenuKind::Item, "&2 Отчеты ККМ", CmReportsId},
    {MenuKind::Item, "&3 Состояние ККМ", CmKkmStateId},
    {MenuKind::EndPopup, nullptr, 0},
};
// Const objects at namespace scope are local to their unit by default; the extern declarations in
// the header are what make this and the other exported tables visible elsewhere. The count must be
// taken here, where the array's size is known, as the header declares Menu1 without one.
const size_t Menu1Size = sizeof(Menu1) / sizeof(Menu1[0]);

// The caption is left null because the dialog has two titles, IdsNewGoodsCaption and
// IdsChangeGoodsCaption. The count follows the array by itself when a row is added, but the 211 by
// 111 size does not: the delete button already ends at 95 + 14 = 109.
const DialogTemplate Dialog1 = {nullptr, 211, 111, kDialog1Controls,
                                sizeof(kDialog1Controls) / sizeof(kDialog1Controls[0])};
// This caption is a literal with the same words as IdsKkmNumbersCaption, so the two have to be
// changed together.
const DialogTemplate Dialog2 = {"Подключение ККМ", 148, 126, kDialog2Controls,
                                sizeof(kDialog2Controls) / sizeof(kDialog2Controls[0])};
// No fixed caption would do, as the title IdsKkmWindowCaption has a place for a number. The label
// at the bottom ends at 80 + 24 = 104 of the 108 units, so a longer text there needs a taller
// dialog as well.
const DialogTemplate Dialog3 = {nullptr, 186, 108, kDialog3Controls,
                                sizeof(kDialog3Controls) / sizeof(kDialog3Controls[0])};

}  // namespace res
