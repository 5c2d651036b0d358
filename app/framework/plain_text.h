// Text shown as text. Names of rides, routes, tracks, users and files, text
// read from files or the network, and the program's messages that quote
// them are shown as plain text wherever they appear: given the choice, Qt
// guesses from the first line whether a text is markup, and markup loads
// what it names (an <img> reads its file to the end, /dev/zero until memory
// runs out; a <style> hides the rest). One way to make each kind of widget
// that shows text:
// - labels: qtnNewLabel (plain text). A label that shows markup is made
//   with qtnNewMarkupLabel, holds only markup the program writes itself and
//   escapes what it quotes (QString::toHtmlEscaped);
// - message boxes: qtnNewMessageBox (the static QMessageBox helpers take
//   no format);
// - tooltips: qtnPlainToolTip;
// - what is shown of a name or a description is cut to a readable length
//   (qtnShownText); the stored text stays as it is. A list of rides of 1 MB
//   names then paints in the time of a plain one.
// Items of the standard item views paint their text plain; their tooltips
// go through qtnPlainToolTip too.
//
// UI thread only (the widgets); qtnShownText and qtnPlainToolTip anywhere.
#pragma once

#include <QMessageBox>
#include <QString>

#include <cstddef>
#include <memory>
#include <string_view>

class QLabel;
class QWidget;

namespace qtn {

// The most characters shown of a name (of a ride, route, track, file,
// user) and of a description.
inline constexpr std::size_t cqtnShownNameChars = 80;
inline constexpr std::size_t cqtnShownDescriptionChars = 2000;

// aText (UTF-8; stray bytes shown as U+FFFD) cut after aMost characters at
// a whole character, with "…" where it was cut. Reads no further than the
// cut: the cost does not grow with the text.
QString qtnShownText(std::string_view aText, std::size_t aMost = cqtnShownNameChars);
QString qtnShownText(const QString& aText, std::size_t aMost = cqtnShownNameChars);

// A label that shows aText as it stands.
QLabel* qtnNewLabel(const QString& aText = {}, QWidget* aParent = nullptr);
// A label that shows markup: only markup the program writes, with what it
// quotes escaped. Marked for the checks of the tests (qtnIsMarkupLabel).
QLabel* qtnNewMarkupLabel(const QString& aMarkup, QWidget* aParent = nullptr);
bool qtnIsMarkupLabel(const QLabel& aLabel);

// A message box whose text (and informative text) is shown as it stands.
std::unique_ptr<QMessageBox> qtnNewMessageBox(QMessageBox::Icon aIcon, const QString& aTitle, const QString& aText,
                                              QMessageBox::StandardButtons aButtons, QWidget* aParent,
                                              const QString& aInformativeText = {});

// A tooltip that shows aText as it stands: aText itself when Qt would take
// it as plain text, else aText escaped into markup of its own.
QString qtnPlainToolTip(const QString& aText);

}  // namespace qtn
