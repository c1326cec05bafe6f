// The currency page's questions and messages as Qt dialogs: the two merge questions, failures and
// notices, the question before leaving with changes neither written nor saved, and the file dialogs.
#include "gui/CurrencyPage.h"

#include "base/Format.h"
#include "gui/CurrencyPageText.h"
#include "shell/Translations.h"

#include <QFileDialog>
#include <memory>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QStandardPaths>

namespace {

// The title of the plain message boxes and of the question before leaving; the other questions use
// the translated "Confirm" as their title.
QString Caption() {
  return Q(Translate(u"Tabletender_Title"));
}

// Qt's own button captions follow Qt's language, not the program's, so Yes, No and Help are given
// translated texts. A button the box does not have is skipped, so this must run after the buttons
// are set.
void TranslateButtons(QMessageBox& Box) {
  if (QAbstractButton* B = Box.button(QMessageBox::Yes)) B->setText(Q(Translate(u"Yes")));
  if (QAbstractButton* B = Box.button(QMessageBox::No)) B->setText(Q(Translate(u"No")));
  if (QAbstractButton* B = Box.button(QMessageBox::Help)) B->setText(Q(Translate(u"Help")));
}

QString DocumentsFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace

// The four values fill the translated text in this order: table name, table date, official list
// name, official list date. The box is returned without being run, so its caption and buttons can
// be read before it is shown.
QMessageBox* CreateMergeQuestionBox(QWidget* Parent, const TMergeQuestion& Question) {
  const UnicodeString Text =
      Format(TranslateMultiLine(u"Merge_OK"), {Question.TableName, U(ShortDateText(Question.TableDate)),
                                               Question.OfficialName, U(ShortDateText(Question.OfficialDate))});
  auto* Box = new QMessageBox(QMessageBox::Question, Q(Translate(u"Confirm")), Q(Text),
                              QMessageBox::Yes | QMessageBox::No, Parent);
  Box->setDefaultButton(QMessageBox::Yes);
  // What the merge would change, per currency, so nobody agrees blindly.
  QStringList Lines;
  for (const UnicodeString& Line : MergeSummaryLines(Question)) Lines << Q(Line);
  // With no summary lines, the box shows the question alone.
  if (!Lines.isEmpty()) Box->setInformativeText(Lines.join(QLatin1Char('\n')));
  TranslateButtons(*Box);
  return Box;
}

TCurrencyPageDialogs DefaultCurrencyPageDialogs(QWidget* Parent) {
  TCurrencyPageDialogs D;
  D.ConfirmMerge = [Parent](const TMergeQuestion& Question) {
    std::unique_ptr<QMessageBox> Box(CreateMergeQuestionBox(Parent, Question));
    // No, Escape and closing the box all give something other than Yes, so each of them refuses
    // the merge.
    return Box->exec() == QMessageBox::Yes;
  };
  D.ConfirmPackages = [Parent] {
    // Help is among the buttons, but pressing it also ends exec with something other than Yes, so
    // it counts as a refusal here.
    QMessageBox Box(QMessageBox::Question, Q(Translate(u"Confirm")), Q(TranslateMultiLine(u"Merge_OK_Package250")),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Help, Parent);
    Box.setDefaultButton(QMessageBox::Yes);
    TranslateButtons(Box);
    return Box.exec() == QMessageBox::Yes;
  };
  D.ConfirmNoCommonCurrency = [Parent](const TMergeQuestion& Question) {
    QMessageBox Box(QMessageBox::Question, Q(Translate(u"Confirm")),
                    Q(Format(TranslateMultiLine(u"Merge_No_Common_Currency_%s"), {Question.OfficialName})),
                    QMessageBox::Yes | QMessageBox::No, Parent);
    // Most likely the list of another region: No is the safe answer.
    Box.setDefaultButton(QMessageBox::No);
    TranslateButtons(Box);
    return Box.exec() == QMessageBox::Yes;
  };
  D.ShowMessage = [Parent](const QString& Text, bool Warning) {
    QMessageBox Box(Warning ? QMessageBox::Warning : QMessageBox::Information, Caption(), Text, QMessageBox::Ok,
                    Parent);
    Box.exec();
  };
  D.AskLeave = [Parent] {
    QMessageBox Box(QMessageBox::Question, Caption(), Q(TranslateMultiLine(u"Unsaved_Changes_Question")),
                    QMessageBox::NoButton, Parent);
    // The scale command's caption is written over two lines for the narrow command bar; here the
    // line breaks become spaces so the button reads as one line.
    QPushButton* Write = Box.addButton(Q(TranslateMultiLine(u"SaveToMS")).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                       QMessageBox::AcceptRole);
    QPushButton* Save = Box.addButton(Q(Translate(u"Backup")), QMessageBox::ActionRole);
    QPushButton* Discard = Box.addButton(Q(Translate(u"Discard")), QMessageBox::DestructiveRole);
    QPushButton* Cancel = Box.addButton(Q(Translate(u"Cancel")), QMessageBox::RejectRole);
    Box.setDefaultButton(Write);
    // Escape or closing the window presses Cancel, and any button not matched below is also
    // treated as laCancel.
    Box.setEscapeButton(Cancel);
    Box.exec();
    if (Box.clickedButton() == Write) return laWrite;
    if (Box.clickedButton() == Save) return laSaveToFile;
    if (Box.clickedButton() == Discard) return laDiscard;
    return laCancel;
  };
  D.AskBackupFile = [Parent] {
    QFileDialog Dialog(Parent, QStringLiteral("Save denominations"), DocumentsFolder(),
                       QStringLiteral("Denominations (*.mds)"));
    Dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets ".mds" added.
    Dialog.setDefaultSuffix(QStringLiteral("mds"));
    // Both a cancelled dialog and an empty selection give an empty string, which the page treats
    // as a cancel.
    return Dialog.exec() == QDialog::Accepted && !Dialog.selectedFiles().isEmpty() ? Dialog.selectedFiles().front()
                                                                                    : QString();
  };
  D.AskRestoreFile = [Parent] {
    // The user may open either a saved table file or a raw weight table image; the result is empty
    // when the dialog is cancelled.
    return QFileDialog::getOpenFileName(Parent, Q(Translate(u"Restore")), DocumentsFolder(),
                                        QStringLiteral("Denominations (*.mds);;Weighttable (*.bin)"));
  };
  return D;
}
