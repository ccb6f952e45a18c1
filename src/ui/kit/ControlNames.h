// The two names a control gets where its window or view is built: its object name, the outlet's name,
// unique among the controls of its window, and its accessible name, its localised title (what assistive
// technology reads out; an image button has no text of its own). A loaded window takes its nib's name as
// object name, and so does a view controller's view, unless the builder named it: the path of names
// "MainXib/TypeXib/nextButton" finds the Next button of the file-type page in the main window.
#pragma once

#include <QString>
#include <QWidget>

namespace kit {

inline void NameControl(QWidget* control, const QString& outlet, const QString& title) {
    control->setObjectName(outlet);
    control->setAccessibleName(title);
}

}  // namespace kit
