/*
 * Maps each message id to a catalogue row of text, caption kind, style and owner, filling in this
 * build's texts from kUpdateBuild. ShowMessage takes that row, builds the caption and text from
 * its variadic arguments, converts both to screen text and returns the box's answer, which callers
 * such as RunPhases compare against IDYES or IDCANCEL.
 */
#include "core/messages.h"

#include <cstdarg>

#include "base/text_format.h"
#include "core/screen_text.h"
#include "core/update_build.h"
#include "core/updater_state.h"
#include "platform/platform.h"
#include "platform/win_values.h"

namespace {

// Also the size of ShowMessage's text array; every row's textBufferSize is at most this, so
// formatting never writes past it.
constexpr unsigned kTextSize = 1024;
// The two free-space messages are formatted into a short buffer and cut to fit it.
constexpr unsigned kDiskTextSize = 255;
constexpr unsigned kWarning = MB_OK | MB_ICONWARNING;

}  // namespace

// MSG_UPDATE_ABORTED, MSG_COUNT and any value outside the enum fall through to the aborted row,
// whose id is then MSG_UPDATE_ABORTED.
MessageSpec GetMessageSpec(MessageId id) {
  const UpdateBuild& b = kUpdateBuild;
  switch (id) {
    case MSG_INSTALL_NOT_FOUND:
      return {id, b.textInstallNotFound, CaptionKind::Updater, nullptr, kWarning, OwnerKind::None, kTextSize};
    case MSG_APPDATA_NOT_FOUND:
      return {id, "AppDataフォルダが見つかりませんでした", CaptionKind::Fixed, "不明なエラー", MB_OK | MB_ICONQUESTION,
              OwnerKind::None, kTextSize};
    case MSG_INSTALL_DATA_BROKEN:
      return {id, b.textInstallDataBroken, CaptionKind::Updater, nullptr, kWarning, OwnerKind::None, kTextSize};
    case MSG_ALREADY_UPDATED:
      return {id, b.textAlreadyUpdated, CaptionKind::Updater, nullptr, MB_YESNO | MB_ICONQUESTION, OwnerKind::None,
              kTextSize};
    case MSG_CONFIRM_UPDATE:
      return {id, b.textConfirmUpdate, CaptionKind::Updater, nullptr, MB_OKCANCEL | MB_ICONWARNING, OwnerKind::None,
              kTextSize};
    case MSG_BAD_INSTALL_PATH:
      return {id, "インストール先に問題があります。\n %s", CaptionKind::Updater, nullptr, kWarning, OwnerKind::None,
              kDiskTextSize};
    case MSG_DISK_FULL:
      return {id, "インストール先の容量が足りません。\n確認して下さい。 \n%s \n[%d / %d] \n必要容量 : %d",
              CaptionKind::Updater, nullptr, kWarning, OwnerKind::None, kDiskTextSize};
    case MSG_PAYLOAD_NOT_FOUND:
      // Rows owned by the progress window are raised while its dialog runs; elsewhere
      // g_state.progressWindow is null and the box has no owner.
      return {id, "アップデートに失敗しました。[0x00010001]", CaptionKind::Updater, nullptr, kWarning,
              OwnerKind::ProgressWindow, kTextSize};
    case MSG_PAYLOAD_NOT_LOADED:
      return {id, "アップデートに失敗しました。[0x00010002]", CaptionKind::Updater, nullptr, kWarning,
              OwnerKind::ProgressWindow, kTextSize};
    case MSG_WRITE_NO_PAYLOAD:
      // Per-file rows take the payload entry as the first variadic argument for the caption; their
      // texts hold no specifier, so nothing else is read.
      return {id, "アップデートに失敗しました。[0x000A0001]", CaptionKind::PerFile, nullptr, kWarning,
              OwnerKind::ProgressWindow, kTextSize};
    case MSG_WRITE_NOT_LOADED:
      return {id, "アップデートに失敗しました。[0x000A0002]", CaptionKind::PerFile, nullptr, kWarning,
              OwnerKind::ProgressWindow, kTextSize};
    case MSG_WRITE_CREATE_FAILED:
      return {id, "アップデートに失敗しました。[0x000A0003]", CaptionKind::PerFile, nullptr, kWarning,
              OwnerKind::ProgressWindow, kTextSize};
    case MSG_MERGE_FAILED:
      // This caption comes from the build itself instead of g_state.caption.
      return {id,
              "指定されたファイルが見つかりませんでした。\nアップデートは成功しましたが、\n"
              "アップデート情報の更新に失敗しました。[0x%08X]",
              CaptionKind::Fixed, b.captionMergeFailed, kWarning, OwnerKind::ProgressWindow, kTextSize};
    case MSG_UPDATE_FINISHED:
      return {id, b.textUpdateFinished, CaptionKind::Updater, nullptr, MB_OK, OwnerKind::None, kTextSize};
    case MSG_UPDATE_DOES_NOT_FIT:
      return {id, b.textUpdateDoesNotFit, CaptionKind::Updater, nullptr, kWarning, OwnerKind::None, kTextSize};
    case MSG_UPDATE_FILE_DAMAGED:
      return {id, b.textUpdateFileDamaged, CaptionKind::Updater, nullptr, kWarning, OwnerKind::None, kTextSize};
    case MSG_REPAIR_UNFINISHED:
      return {id, b.textRepairUnfinished, CaptionKind::Updater, nullptr, kWarning, OwnerKind::None, kTextSize};
    case MSG_RECORD_NOT_WRITTEN:
      return {id, "アップデートは成功しましたが、\nアップデート情報の更新に失敗しました。\n%s", CaptionKind::Updater,
              nullptr, kWarning, OwnerKind::None, kTextSize};
    case MSG_UPDATE_ABORTED:
    case MSG_COUNT:
      break;
  }
  return {MSG_UPDATE_ABORTED, b.textUpdateAborted, CaptionKind::Updater, nullptr, kWarning, OwnerKind::None,
          kTextSize};
}

int ShowMessage(MessageId id, ...) {
  MessageSpec row = GetMessageSpec(id);
  va_list args;
  va_start(args, id);

  // Sized like g_state.caption, which the per-file caption embeds; a longer result is cut.
  char perFileCaption[1024];
  const char* caption = g_state.caption;
  if (row.captionKind == CaptionKind::PerFile) {
    // The entry is read here so that FormatTextV below starts at the arguments that follow it.
    const char* entry = va_arg(args, const char*);
    FormatText(perFileCaption, sizeof perFileCaption, "%s - %s -", entry, g_state.caption);
    caption = perFileCaption;
  } else if (row.captionKind == CaptionKind::Fixed) {
    caption = row.fixedCaption;
  }

  char text[kTextSize];
  // The limit is the row's, not the array's: the two free-space texts are cut at 255 bytes.
  FormatTextV(text, row.textBufferSize, row.text, args);
  va_end(args);

  char16_t shownText[kScreenTextUnits];
  char16_t shownCaption[kScreenTextUnits];
  PlatformTextToScreen(text, shownText, kScreenTextUnits);
  PlatformTextToScreen(caption, shownCaption, kScreenTextUnits);

  // The box is ownerless unless the row names the progress window.
  WindowHandle owner = row.owner == OwnerKind::ProgressWindow ? g_state.progressWindow : nullptr;
  return PlatformMessageBox(owner, shownText, shownCaption, row.style);
}
