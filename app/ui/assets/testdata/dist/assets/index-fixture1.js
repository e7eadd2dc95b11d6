// The fixture front end: shows that the page and its bundle were served.
const root = document.getElementById("root");
if (root) root.textContent = "Morvenet fixture page";
