document.getElementById("root").textContent = window.shellTest.greeting;
